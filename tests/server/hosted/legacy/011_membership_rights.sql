-- Who may create and change memberships of shared lists and teams, and what
-- an invitation tells the inviter. A membership starts pending and only the
-- invited person accepts it; owners and admins manage rights, never consent.

-- Shared lists: the list's owner is the owner recorded in shared_lists, not
-- whatever owner_id a membership row claims.
create function internal.owns_shared_list(p_list text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.shared_lists s where s.id = p_list and s.owner_id = auth.uid())
$$;

drop policy shared_list_members_owner on public.shared_list_members;
create policy shared_list_members_owner_select on public.shared_list_members for select to authenticated
  using (internal.owns_shared_list(shared_list_id));
create policy shared_list_members_owner_insert on public.shared_list_members for insert to authenticated
  with check (internal.owns_shared_list(shared_list_id) and owner_id = auth.uid()
              and status = 'pending' and member_id is null);
create policy shared_list_members_owner_update on public.shared_list_members for update to authenticated
  using (internal.owns_shared_list(shared_list_id))
  with check (internal.owns_shared_list(shared_list_id) and owner_id = auth.uid());
create policy shared_list_members_owner_delete on public.shared_list_members for delete to authenticated
  using (internal.owns_shared_list(shared_list_id));

-- The owner changes the rights; the invited person claims the row (member_id
-- null → self) and answers it: pending → accepted or declined, accepted → left.
create or replace function internal.guard_shared_member_change() returns trigger
language plpgsql set search_path = ''
as $$
declare
  own boolean := coalesce(old.member_id = auth.uid()
                          or (old.member_id is null and old.invited_email <> '' and old.invited_email = auth.email()),
                          false);
  owner boolean := internal.owns_shared_list(old.shared_list_id);
begin
  if current_user not in ('authenticated', 'anon') then
    return new;
  end if;
  if new.id is distinct from old.id or new.shared_list_id is distinct from old.shared_list_id
     or new.owner_id is distinct from old.owner_id or new.invited_email is distinct from old.invited_email
     or new.created_at is distinct from old.created_at then
    raise exception 'a share keeps its list, owner and address' using errcode = '42501';
  end if;
  if not owner and (new.can_view_details is distinct from old.can_view_details
                    or new.can_create is distinct from old.can_create
                    or new.can_edit is distinct from old.can_edit) then
    raise exception 'only the list owner changes the rights of a share' using errcode = '42501';
  end if;
  if new.member_id is distinct from old.member_id
     and not (own and old.member_id is null and new.member_id is not distinct from auth.uid()) then
    raise exception 'only the invited person claims a share' using errcode = '42501';
  end if;
  if new.status is distinct from old.status
     and not (own and ((old.status = 'pending' and new.status in ('accepted', 'declined'))
                       or (old.status = 'accepted' and new.status = 'left'))) then
    raise exception 'only the invited person accepts, declines or leaves a share' using errcode = '42501';
  end if;
  return new;
end $$;

-- Teams: the rows move behind a view that shows a pending invitation's user
-- id only to the invited person, so an invitation never tells the inviter
-- whether an address has an account. The invited person finds the row by
-- their own id (as the app asks), and the id is stored once they accept.
alter table public.team_members set schema internal;
update internal.team_members set user_id = null where status = 'pending';

create view public.team_members with (security_invoker = true) as
  select m.id, m.team_id, m.invited_email, m.role, m.status,
         case when m.status <> 'pending' then m.user_id
              when m.invited_email <> '' and m.invited_email = auth.email() then auth.uid() end as user_id,
         m.created_at
    from internal.team_members m;
alter view public.team_members alter column id set default gen_random_uuid()::text;
alter view public.team_members alter column invited_email set default '';
alter view public.team_members alter column role set default 'member';
alter view public.team_members alter column status set default 'pending';
alter view public.team_members alter column created_at set default now();
grant select, insert, update, delete on public.team_members to authenticated, service_role;

create or replace function internal.team_role(p_team text, p_user text) returns text
language sql stable security definer set search_path = ''
as $$
  select m.role from internal.team_members m
   where m.team_id = p_team and m.user_id = p_user and m.status = 'accepted'
   order by case m.role when 'admin' then 0 when 'member' then 1 else 2 end
   limit 1
$$;

create or replace function internal.shares_team_with(p_user text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from internal.team_members a
      join internal.team_members b on b.team_id = a.team_id
     where a.user_id = auth.uid() and a.status = 'accepted'
       and b.user_id = p_user and b.status = 'accepted')
$$;

create or replace function internal.other_admin_exists(p_team text, p_member text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select not exists (select 1 from public.teams t where t.id = p_team)
      or exists (select 1 from internal.team_members m
                  where m.team_id = p_team and m.id <> p_member
                    and m.role = 'admin' and m.status = 'accepted')
$$;

create or replace function internal.fill_time_entry_team() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select t.owner_team_id into new.owner_team_id
    from public.todos t
   where t.id = new.task_id
     and (t.user_id = new.user_id
          or (t.owner_team_id is not null and exists (
                select 1 from internal.team_members m
                 where m.team_id = t.owner_team_id and m.user_id = new.user_id
                   and m.status = 'accepted')))
   order by (t.user_id = new.user_id) desc
   limit 1;
  return new;
end $$;

create or replace function internal.add_team_creator() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into internal.team_members (team_id, invited_email, role, status, user_id)
  values (new.id, coalesce((select p.email from public.profiles p where p.id = new.created_by), ''),
          'admin', 'accepted', new.created_by);
  return new;
end $$;

-- Only accepted members show a profile; a pending invitee is an address.
create or replace function public.get_team_member_profiles(p_team text)
returns table (user_id text, display_name text, avatar_url text, email text)
language sql stable security definer set search_path = ''
as $$
  select p.id, p.display_name, p.avatar_url, p.email
    from internal.team_members m
    join public.profiles p on p.id = m.user_id
   where m.team_id = p_team and m.status = 'accepted'
     and internal.is_team_member(p_team)
   order by m.created_at
$$;

-- An invitation is made pending and without a user; the address is kept in
-- its one form.
create or replace function internal.fill_team_member_user() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  new.invited_email := lower(btrim(new.invited_email));
  return new;
end $$;

drop policy team_members_insert on internal.team_members;
create policy team_members_insert on internal.team_members for insert to authenticated
  with check (internal.is_team_admin(team_id) and status = 'pending' and user_id is null);

-- Admins set roles and may remove a member (status left); the member alone
-- accepts or declines a pending invitation and leaves. Nobody moves a row to
-- another team, address or user.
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
                    or (old.user_id is null and old.invited_email <> '' and old.invited_email = auth.email()),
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

-- Accepting by address stores the user; declining leaves the row without one.
create or replace function internal.claim_team_invitation() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if old.user_id is null and new.user_id is null and auth.uid() is not null
     and old.invited_email <> '' and old.invited_email = auth.email()
     and old.status = 'pending' and new.status = 'accepted' then
    new.user_id := auth.uid();
  end if;
  return new;
end $$;

-- Read marks only for mails the caller can read: another user's mail and an
-- unknown id are refused alike.
drop policy task_mail_reads_own on public.task_mail_reads;
create policy task_mail_reads_select on public.task_mail_reads for select to authenticated
  using (user_id = auth.uid());
create policy task_mail_reads_delete on public.task_mail_reads for delete to authenticated
  using (user_id = auth.uid());
create policy task_mail_reads_insert on public.task_mail_reads for insert to authenticated
  with check (user_id = auth.uid() and exists (select 1 from public.task_mails m where m.id = mail_id));
create policy task_mail_reads_update on public.task_mail_reads for update to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and exists (select 1 from public.task_mails m where m.id = mail_id));

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
