-- Grants and row-level security. Requests run as anon, authenticated or
-- service_role (which bypasses row-level security); every table denies by default.

-- Membership checks read team_members with the owner's rights, so that the
-- policies of team_members itself do not recurse.
create function internal.team_role(p_team text, p_user text) returns text
language sql stable security definer set search_path = ''
as $$
  select m.role from public.team_members m
   where m.team_id = p_team and m.user_id = p_user and m.status = 'accepted'
   order by case m.role when 'admin' then 0 when 'member' then 1 else 2 end
   limit 1
$$;

create function internal.is_team_member(p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$ select p_team is not null and internal.team_role(p_team, auth.uid()) is not null $$;

create function internal.is_team_writer(p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$ select p_team is not null and internal.team_role(p_team, auth.uid()) in ('member', 'admin') $$;

create function internal.is_team_admin(p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$ select p_team is not null and internal.team_role(p_team, auth.uid()) = 'admin' $$;

create function internal.user_in_team(p_user text, p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$ select p_team is not null and internal.team_role(p_team, p_user) is not null $$;

create function internal.shares_team_with(p_user text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.team_members a
      join public.team_members b on b.team_id = a.team_id
     where a.user_id = auth.uid() and a.status = 'accepted'
       and b.user_id = p_user and b.status = 'accepted')
$$;

-- A write of a task row: personal rows of the caller outside any team, or
-- team rows where the caller may write and whose user belongs to that team.
create function internal.may_write_task_row(p_user text, p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select case
    when p_team is null then p_user = auth.uid()
    else internal.is_team_writer(p_team)
         and (p_user = auth.uid() or internal.user_in_team(p_user, p_team))
  end
$$;

create function internal.may_read_task_row(p_user text, p_team text) returns boolean
language sql stable security definer set search_path = ''
as $$ select p_user = auth.uid() or internal.is_team_member(p_team) $$;

create function internal.shared_list_member_of(p_list text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.shared_list_members m
     where m.shared_list_id = p_list and m.member_id = auth.uid() and m.status = 'accepted')
$$;

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;

-- Table rights: authenticated and service_role work on the public tables,
-- anon reads banners only. Narrower column rights follow below.
grant select, insert, update, delete on all tables in schema public to authenticated, service_role;
grant select on public.partner_banners to anon;
revoke insert, update, delete on public.partner_banners from authenticated;

do $$
declare
  t text;
begin
  for t in select tablename from pg_tables where schemaname = 'public' loop
    execute format('alter table public.%I enable row level security', t);
  end loop;
end $$;

create policy partner_banners_read on public.partner_banners for select to anon, authenticated
  using (true);

-- todos, templates, template_trash: own rows and team rows.
do $$
declare
  t text;
begin
  foreach t in array array['todos', 'templates', 'template_trash'] loop
    execute format('create policy %I on public.%I for select to authenticated '
                   'using (internal.may_read_task_row(user_id, owner_team_id))', t || '_select', t);
    execute format('create policy %I on public.%I for insert to authenticated '
                   'with check (internal.may_write_task_row(user_id, owner_team_id))', t || '_insert', t);
    execute format('create policy %I on public.%I for update to authenticated '
                   'using (internal.may_write_task_row(user_id, owner_team_id)) '
                   'with check (internal.may_write_task_row(user_id, owner_team_id))', t || '_update', t);
    execute format('create policy %I on public.%I for delete to authenticated '
                   'using (internal.may_write_task_row(user_id, owner_team_id))', t || '_delete', t);
  end loop;
end $$;

-- todo_notes: user_id is the writer. Team members read the team's notes except
-- private ones; only the writer writes a note, and in a team only as member or admin.
create policy todo_notes_select on public.todo_notes for select to authenticated
  using (user_id = auth.uid() or (not is_private and internal.is_team_member(owner_team_id)));
create policy todo_notes_insert on public.todo_notes for insert to authenticated
  with check (user_id = auth.uid() and (owner_team_id is null or internal.is_team_writer(owner_team_id)));
create policy todo_notes_update on public.todo_notes for update to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and (owner_team_id is null or internal.is_team_writer(owner_team_id)));
create policy todo_notes_delete on public.todo_notes for delete to authenticated
  using (user_id = auth.uid());

-- Own rows only.
do $$
declare
  t text;
begin
  foreach t in array array['todo_trash', 'time_entries', 'task_mail_reads', 'email_blocklist',
                           'task_attachments'] loop
    execute format('create policy %I on public.%I for all to authenticated '
                   'using (user_id = auth.uid()) with check (user_id = auth.uid())', t || '_own', t);
  end loop;
end $$;

-- Mails are written by the server; the owner reads them, marks them read or
-- deleted, and removes them.
revoke insert, update on public.task_mails, public.mail_attachments from authenticated;
grant update (read_at, is_deleted) on public.task_mails to authenticated;
create policy task_mails_own on public.task_mails for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy mail_attachments_own on public.mail_attachments for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- api_keys: read own; changed only through the key procedures.
revoke insert, update, delete on public.api_keys from authenticated;
create policy api_keys_select on public.api_keys for select to authenticated
  using (user_id = auth.uid());

-- profiles: own row, and the rows of people sharing a team. Only the
-- user's own settings columns are writable; id, email and mfa_enabled are not.
revoke insert, update, delete on public.profiles from authenticated;
grant update (display_name, avatar_url, avatar_path, mail_signature, mail_notify_new_task,
              mail_ai_summary, settings_theme_mode, settings_locale, settings_root_theme_index,
              settings_root_color_top, settings_root_color_bottom)
  on public.profiles to authenticated;
create policy profiles_select on public.profiles for select to authenticated
  using (id = auth.uid() or internal.shares_team_with(id));
create policy profiles_update on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

-- teams: members read; anyone creates a team as its creator; admins change or delete it.
create policy teams_select on public.teams for select to authenticated
  using (created_by = auth.uid() or internal.is_team_member(id));
create policy teams_insert on public.teams for insert to authenticated
  with check (created_by = auth.uid());
create policy teams_update on public.teams for update to authenticated
  using (internal.is_team_admin(id)) with check (internal.is_team_admin(id));
create policy teams_delete on public.teams for delete to authenticated
  using (internal.is_team_admin(id));

-- team_members: members see the team's rows, invitees their own invitations.
create policy team_members_select on public.team_members for select to authenticated
  using (internal.is_team_member(team_id) or user_id = auth.uid()
         or (invited_email <> '' and invited_email = auth.email()));
create policy team_members_insert on public.team_members for insert to authenticated
  with check (internal.is_team_admin(team_id));
create policy team_members_update on public.team_members for update to authenticated
  using (internal.is_team_admin(team_id) or user_id = auth.uid()
         or (invited_email <> '' and invited_email = auth.email()))
  with check (internal.is_team_admin(team_id) or user_id = auth.uid()
              or (invited_email <> '' and invited_email = auth.email()));
create policy team_members_delete on public.team_members for delete to authenticated
  using (internal.is_team_admin(team_id));

-- A non-admin changes only the status of their own row; a team keeps an admin.
create function internal.other_admin_exists(p_team text, p_member text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select not exists (select 1 from public.teams t where t.id = p_team)
      or exists (select 1 from public.team_members m
                  where m.team_id = p_team and m.id <> p_member
                    and m.role = 'admin' and m.status = 'accepted')
$$;

-- Runs as the caller (not security definer) so that current_user is the request role.
create function internal.guard_team_member_change() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' and current_user in ('authenticated', 'anon')
     and not internal.is_team_admin(old.team_id) then
    if new.team_id is distinct from old.team_id or new.role is distinct from old.role
       or new.invited_email is distinct from old.invited_email
       or new.created_at is distinct from old.created_at
       or new.id is distinct from old.id
       or new.status not in ('accepted', 'declined', 'left')
       or (new.user_id is distinct from old.user_id and new.user_id is distinct from auth.uid()) then
      raise exception 'only the status of an own membership may change' using errcode = '42501';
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

create trigger guard_team_member_change before update or delete on public.team_members
  for each row execute function internal.guard_team_member_change();

-- shared_lists: the owner has full access; accepted members read their list's row.
create policy shared_lists_owner on public.shared_lists for all to authenticated
  using (owner_id = auth.uid()) with check (owner_id = auth.uid());
create policy shared_lists_member_select on public.shared_lists for select to authenticated
  using (internal.shared_list_member_of(id));

-- shared_list_members: the owner manages; the invitee reads and answers their own rows.
create policy shared_list_members_owner on public.shared_list_members for all to authenticated
  using (owner_id = auth.uid()) with check (owner_id = auth.uid());
create policy shared_list_members_invitee_select on public.shared_list_members for select
  to authenticated
  using (member_id = auth.uid() or (invited_email <> '' and invited_email = auth.email()));
create policy shared_list_members_invitee_update on public.shared_list_members for update
  to authenticated
  using (member_id = auth.uid() or (member_id is null and invited_email <> ''
                                    and invited_email = auth.email()))
  with check (member_id = auth.uid());

create function internal.guard_shared_member_change() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user in ('authenticated', 'anon') and old.owner_id is distinct from auth.uid() then
    if new.shared_list_id is distinct from old.shared_list_id
       or new.owner_id is distinct from old.owner_id
       or new.invited_email is distinct from old.invited_email
       or new.can_view_details is distinct from old.can_view_details
       or new.can_create is distinct from old.can_create
       or new.can_edit is distinct from old.can_edit
       or new.created_at is distinct from old.created_at
       or new.id is distinct from old.id then
      raise exception 'only the status of an own share may change' using errcode = '42501';
    end if;
  end if;
  return new;
end $$;

create trigger guard_shared_member_change before update on public.shared_list_members
  for each row execute function internal.guard_shared_member_change();

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
