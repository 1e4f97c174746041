-- Request roles, the auth schema and the claim helpers.
-- Roles are cluster-wide, so an existing one is kept.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
end $$;

-- Functions are not callable by everyone unless granted.
alter default privileges revoke execute on functions from public;
revoke execute on all functions in schema public from public;

create schema if not exists auth;
create schema if not exists internal;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema internal to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;

create table auth.users (
  id text primary key default gen_random_uuid()::text,
  email text unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
revoke all on auth.users from anon, authenticated;
grant select, insert, update, delete on auth.users to service_role;

-- The claims of the current request (empty outside a request: platform note 7).
create function auth.jwt() returns jsonb
language sql stable
as $$ select coalesce(nullif(current_setting('request.jwt.claims', true), '')::jsonb, '{}'::jsonb) $$;

create function auth.uid() returns text
language sql stable
as $$ select nullif(auth.jwt() ->> 'sub', '') $$;

create function auth.role() returns text
language sql stable
as $$ select nullif(auth.jwt() ->> 'role', '') $$;

create function auth.email() returns text
language sql stable
as $$ select lower(nullif(auth.jwt() ->> 'email', '')) $$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
  to anon, authenticated, service_role;

-- The one text form of a timestamp on the wire: UTC, fixed offset, always six
-- fraction digits, so that texts sort like the times they hold.
create function internal.ts_text(ts timestamptz) returns text
language sql stable set search_path = ''
as $$ select to_char(ts at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"+00:00"') $$;
grant execute on function internal.ts_text(timestamptz) to anon, authenticated, service_role;

-- Single-object answers: anything but exactly one row fails (and rolls back a write).
create function internal.require_single(n bigint) returns bigint
language plpgsql immutable set search_path = ''
as $$
begin
  if n <> 1 then
    raise exception 'JSON object requested, multiple (or no) rows returned'
      using errcode = 'TM406', detail = format('The result contains %s rows', n);
  end if;
  return n;
end $$;
grant execute on function internal.require_single(bigint) to anon, authenticated, service_role;
