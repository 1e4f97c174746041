-- A user with a verified second factor reaches their data only with a token
-- raised by it (aal2): a password alone (aal1) opens nothing. Row rules get
-- one restrictive policy per table, and every procedure that works as the
-- caller checks the same before it acts.

create function internal.aal_ok() returns boolean
language sql stable security definer set search_path = ''
as $$
  select auth.uid() is null
      or coalesce(auth.jwt() ->> 'aal', '') = 'aal2'
      or not exists (select 1 from auth.mfa_factors f where f.user_id = auth.uid() and f.status = 'verified')
$$;
grant execute on function internal.aal_ok() to anon, authenticated, service_role;

create function internal.require_aal() returns void
language plpgsql stable set search_path = ''
as $$
begin
  if not internal.aal_ok() then
    raise exception 'a second factor is required (insufficient_aal)' using errcode = '42501';
  end if;
end $$;
grant execute on function internal.require_aal() to anon, authenticated, service_role;

-- Every table with row rules but the public banners; the sub-select runs once per statement.
do $$
declare
  t record;
begin
  for t in select n.nspname, c.relname
             from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace
            where c.relkind = 'r' and c.relrowsecurity
              and ((n.nspname = 'public' and c.relname <> 'partner_banners')
                   or (n.nspname = 'internal' and c.relname = 'team_members')) loop
    execute format('create policy %I on %I.%I as restrictive for all to authenticated '
                   'using ((select internal.aal_ok())) with check ((select internal.aal_ok()))',
                   t.relname || '_aal', t.nspname, t.relname);
  end loop;
end $$;

-- Shared lists (tree read and push).
create or replace function internal.shared_list_access(p_list_id text, p_owner_id text,
                                                       out may_view_details boolean, out may_edit boolean,
                                                       out may_create boolean)
language plpgsql stable security definer set search_path = ''
as $$
begin
  if auth.uid() is null or not internal.aal_ok() then
    return;
  end if;
  if auth.uid() = p_owner_id then
    may_view_details := true;
    may_edit := true;
    may_create := true;
    return;
  end if;
  select bool_or(m.can_view_details), bool_or(m.can_edit), bool_or(m.can_create)
    into may_view_details, may_edit, may_create
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where s.owner_id = p_owner_id and s.list_id = p_list_id
     and m.member_id = auth.uid() and m.status = 'accepted';
end $$;

-- Files.
create or replace function storage.may_write(p_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(auth.role() = 'service_role'
      or (auth.uid() is not null and internal.aal_ok() and position('/' in p_name) > 0 and (
            split_part(p_name, '/', 1) = auth.uid()
         or (split_part(p_name, '/', 1) = 'teams'
             and internal.is_team_admin(nullif(split_part(p_name, '/', 2), '')))
         or internal.is_team_writer(storage.team_of_object(p_name)))), false)
$$;

create or replace function storage.may_read(p_name text, p_owner text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select storage.may_write(p_name)
      or (internal.aal_ok() and (coalesce(p_owner = auth.uid(), false) or internal.shared_file_readable(p_name)))
$$;

-- The other procedures keep their bodies under a new name, behind a check.
alter function public.get_team_member_profiles(text) set schema internal;
alter function internal.get_team_member_profiles(text) rename to get_team_member_profiles_checked;
create function public.get_team_member_profiles(p_team text)
returns table (user_id text, display_name text, avatar_url text, email text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.get_team_member_profiles_checked(p_team);
end $$;

alter function public.get_user_avatar(text) set schema internal;
alter function internal.get_user_avatar(text) rename to get_user_avatar_checked;
create function public.get_user_avatar(target_id text)
returns table (avatar_url text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.get_user_avatar_checked(target_id);
end $$;

alter function public.create_api_key(text) set schema internal;
alter function internal.create_api_key(text) rename to create_api_key_checked;
create function public.create_api_key(p_name text)
returns table (id text, api_key text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.create_api_key_checked(p_name);
end $$;

alter function public.rotate_api_key(text) set schema internal;
alter function internal.rotate_api_key(text) rename to rotate_api_key_checked;
create function public.rotate_api_key(p_id text)
returns table (id text, api_key text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.rotate_api_key_checked(p_id);
end $$;

alter function public.revoke_api_key(text) set schema internal;
alter function internal.revoke_api_key(text) rename to revoke_api_key_checked;
create function public.revoke_api_key(p_id text)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  perform internal.revoke_api_key_checked(p_id);
end $$;

alter function public.get_mail_address(text) set schema internal;
alter function internal.get_mail_address(text) rename to get_mail_address_checked;
create function public.get_mail_address(p_id text)
returns text
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return internal.get_mail_address_checked(p_id);
end $$;

alter function public.get_pending_shared_invitations() set schema internal;
alter function internal.get_pending_shared_invitations() rename to get_pending_shared_invitations_checked;
create function public.get_pending_shared_invitations()
returns table (id text, list_id text, owner_id text, owner_email text, list_title text,
               can_view_details boolean, can_create boolean, can_edit boolean)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.get_pending_shared_invitations_checked();
end $$;

alter function public.get_shared_list_owners() set schema internal;
alter function internal.get_shared_list_owners() rename to get_shared_list_owners_checked;
create function public.get_shared_list_owners()
returns table (id text, email text, display_name text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.get_shared_list_owners_checked();
end $$;

alter function internal.purge_team(text) rename to purge_team_checked;
create function internal.purge_team(p_team text)
returns table (bucket text, version text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.purge_team_checked(p_team);
end $$;

alter function internal.team_invitation_mail(text) rename to team_invitation_mail_checked;
create function internal.team_invitation_mail(p_member text)
returns table (invited_email text, team_name text, inviter text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.team_invitation_mail_checked(p_member);
end $$;

alter function internal.shared_invitation_mail(text) rename to shared_invitation_mail_checked;
create function internal.shared_invitation_mail(p_member text)
returns table (invited_email text, list_title text, inviter text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform internal.require_aal();
  return query select * from internal.shared_invitation_mail_checked(p_member);
end $$;

-- The bodies are reached only through their checks.
revoke execute on function internal.get_team_member_profiles_checked(text), internal.get_user_avatar_checked(text),
  internal.create_api_key_checked(text), internal.rotate_api_key_checked(text),
  internal.revoke_api_key_checked(text), internal.get_mail_address_checked(text),
  internal.get_pending_shared_invitations_checked(), internal.get_shared_list_owners_checked(),
  internal.purge_team_checked(text), internal.team_invitation_mail_checked(text),
  internal.shared_invitation_mail_checked(text)
  from public, anon, authenticated;
revoke execute on function public.get_pending_shared_invitations(), public.get_shared_list_owners(),
  internal.purge_team(text), internal.team_invitation_mail(text), internal.shared_invitation_mail(text)
  from public, anon;
grant execute on function public.get_team_member_profiles(text), public.get_user_avatar(text),
  public.create_api_key(text), public.rotate_api_key(text), public.revoke_api_key(text),
  public.get_mail_address(text), public.get_pending_shared_invitations(), public.get_shared_list_owners(),
  internal.purge_team(text), internal.team_invitation_mail(text), internal.shared_invitation_mail(text)
  to authenticated, service_role;
