-- Teams: invitations answered only from a confirmed address, the reads of the
-- two team server functions, and the files of team tasks for their members.

-- The caller's address once it is confirmed; a token's "email" claim alone
-- would let an unconfirmed sign-up take an invitation meant for someone else.
create function internal.confirmed_email() returns text
language sql stable security definer set search_path = ''
as $$
  select lower(u.email) from auth.users u
   where u.id = auth.uid() and u.email_confirmed_at is not null and coalesce(u.email, '') <> ''
$$;

create or replace view public.team_members with (security_invoker = true) as
  select m.id, m.team_id, m.invited_email, m.role, m.status,
         case when m.status <> 'pending' then m.user_id
              when m.invited_email <> '' and m.invited_email = internal.confirmed_email() then auth.uid() end
           as user_id,
         m.created_at
    from internal.team_members m;

drop policy team_members_select on internal.team_members;
create policy team_members_select on internal.team_members for select to authenticated
  using (internal.is_team_member(team_id) or user_id = auth.uid()
         or (invited_email <> '' and invited_email = internal.confirmed_email()));
drop policy team_members_update on internal.team_members;
create policy team_members_update on internal.team_members for update to authenticated
  using (internal.is_team_admin(team_id) or user_id = auth.uid()
         or (invited_email <> '' and invited_email = internal.confirmed_email()))
  with check (internal.is_team_admin(team_id) or user_id = auth.uid()
              or (invited_email <> '' and invited_email = internal.confirmed_email()));

create or replace function internal.guard_team_member_change() returns trigger
language plpgsql set search_path = ''
as $$
declare
  admin boolean;
  own boolean;
begin
  if tg_op = 'UPDATE' and current_user in ('authenticated', 'anon') then
    admin := coalesce(internal.is_team_admin(old.team_id), false);
    own := coalesce(old.user_id = auth.uid()
                    or (old.user_id is null and old.invited_email <> ''
                        and old.invited_email = internal.confirmed_email()),
                    false);
    if new.id is distinct from old.id or new.team_id is distinct from old.team_id
       or new.invited_email is distinct from old.invited_email or new.created_at is distinct from old.created_at
       or new.user_id is distinct from old.user_id then
      raise exception 'a membership keeps its team, address and user' using errcode = '42501';
    end if;
    if new.role is distinct from old.role and not admin then
      raise exception 'only an admin changes roles' using errcode = '42501';
    end if;
    if new.status is distinct from old.status
       and not (own and ((old.status = 'pending' and new.status in ('accepted', 'declined'))
                         or (old.status = 'accepted' and new.status = 'left')))
       and not (admin and not own and old.status = 'accepted' and new.status = 'left') then
      raise exception 'only the invited person accepts an invitation' using errcode = '42501';
    end if;
  end if;
  if old.role = 'admin' and old.status = 'accepted'
     and (tg_op = 'DELETE' or new.role <> 'admin' or new.status <> 'accepted'
          or new.team_id <> old.team_id)
     and not internal.other_admin_exists(old.team_id, old.id) then
    raise exception 'a team needs at least one admin' using errcode = '23514';
  end if;
  if tg_op = 'DELETE' then
    return old;
  end if;
  return new;
end $$;

create or replace function internal.claim_team_invitation() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if old.user_id is null and new.user_id is null and auth.uid() is not null
     and old.invited_email <> '' and old.invited_email = internal.confirmed_email()
     and old.status = 'pending' and new.status = 'accepted' then
    new.user_id := auth.uid();
  end if;
  return new;
end $$;

-- What the invitation mail says, for an admin of the row's team and a row
-- still pending; no row otherwise (the function answers alike for both).
create function internal.team_invitation_mail(p_member text)
returns table (invited_email text, team_name text, inviter text)
language sql stable security definer set search_path = ''
as $$
  select m.invited_email, t.name,
         coalesce(nullif(btrim(p.display_name), ''), p.email, '')
    from internal.team_members m
    join public.teams t on t.id = m.team_id
    left join public.profiles p on p.id = auth.uid()
   where m.id = p_member and m.status = 'pending' and m.invited_email <> ''
     and internal.is_team_admin(m.team_id)
$$;

-- The team whose task a stored object belongs to: an object named under a
-- team member's folder and a team task ("<user>/<task>/…"), or one a row of
-- a team task's attachments or mails points at. None for anything else.
create function storage.team_of_object(p_name text) returns text
language sql stable security definer set search_path = ''
as $$
  select t.owner_team_id
    from public.todos t
   where t.owner_team_id is not null
     and internal.user_in_team(split_part(p_name, '/', 1), t.owner_team_id)
     and t.id in (select split_part(p_name, '/', 2)
                  union all select a.task_id from public.task_attachments a where a.storage_path = p_name
                  union all select x.task_id from public.mail_attachments x where x.storage_path = p_name
                  union all select m.task_id from public.task_mails m
                             where m.html_path = p_name or m.raw_path = p_name)
   limit 1
$$;

-- Members and admins of the task's team read and write its files; observers
-- see the tasks but not their attachments or mail.
create or replace function storage.may_write(p_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(auth.role() = 'service_role'
      or (auth.uid() is not null and position('/' in p_name) > 0 and (
            split_part(p_name, '/', 1) = auth.uid()
         or (split_part(p_name, '/', 1) = 'teams'
             and internal.is_team_admin(nullif(split_part(p_name, '/', 2), '')))
         or internal.is_team_writer(storage.team_of_object(p_name)))), false)
$$;

-- The same rows for the team's members and admins.
create function internal.team_task_readable(p_task text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.todos t
                  where t.id = p_task and t.owner_team_id is not null
                    and internal.is_team_writer(t.owner_team_id))
$$;
create policy task_attachments_team_select on public.task_attachments for select to authenticated
  using (internal.team_task_readable(task_id));
create policy task_mails_team_select on public.task_mails for select to authenticated
  using (internal.team_task_readable(task_id));
create policy mail_attachments_team_select on public.mail_attachments for select to authenticated
  using (internal.team_task_readable(task_id));

-- Deletes a team with everything it owns, for every member, in the caller's
-- one transaction. Answers the stored versions whose files the server then
-- removes. Only an admin of the team may.
create function internal.purge_team(p_team text)
returns table (bucket text, version text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_tasks text[];
  v_users text[];
begin
  if not coalesce(internal.is_team_admin(p_team), false) then
    raise exception 'only an admin deletes a team' using errcode = '42501';
  end if;
  select coalesce(array_agg(distinct t.id), '{}') into v_tasks
    from public.todos t where t.owner_team_id = p_team;
  select coalesce(array_agg(distinct m.user_id), '{}') into v_users
    from internal.team_members m where m.team_id = p_team and m.user_id is not null;

  return query
    delete from storage.objects o
     where left(o.name, length('teams/' || p_team || '/')) = 'teams/' || p_team || '/'
        or (split_part(o.name, '/', 1) = any (v_users) and split_part(o.name, '/', 2) = any (v_tasks))
        or o.name in (select a.storage_path from public.task_attachments a
                       where a.task_id = any (v_tasks) and a.user_id = any (v_users)
                      union all
                      select x.storage_path from public.mail_attachments x
                       where x.task_id = any (v_tasks) and x.user_id = any (v_users)
                      union all
                      select unnest(array[m.html_path, m.raw_path]) from public.task_mails m
                       where m.task_id = any (v_tasks) and m.user_id = any (v_users))
    returning o.bucket_id, o.version;

  delete from public.task_mails m where m.task_id = any (v_tasks) and m.user_id = any (v_users);
  delete from public.task_attachments a where a.task_id = any (v_tasks) and a.user_id = any (v_users);
  delete from public.time_entries e where e.owner_team_id = p_team;
  delete from public.shared_lists s where s.list_id = any (v_tasks) and s.owner_id = any (v_users);
  delete from public.todo_notes n where n.owner_team_id = p_team;
  delete from public.templates t where t.owner_team_id = p_team;
  delete from public.template_trash t where t.owner_team_id = p_team;
  delete from public.todos t where t.owner_team_id = p_team;
  -- The memberships go with the team (on delete cascade).
  delete from public.teams t where t.id = p_team;
end $$;

revoke execute on function internal.purge_team(text), internal.team_invitation_mail(text) from public;
grant execute on function internal.purge_team(text), internal.team_invitation_mail(text),
  internal.confirmed_email(), internal.team_task_readable(text) to authenticated, service_role;
grant execute on function storage.team_of_object(text) to anon, authenticated, service_role;
