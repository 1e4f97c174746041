-- What a hosted project provides before any of our migrations run: the
-- request roles, the auth schema's users and claim helpers, the storage
-- tables and the realtime publication. The stand-in applies this file; a
-- hosted project already has all of it.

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

create schema if not exists auth;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_sign_in_at timestamptz,
  confirmation_sent_at timestamptz
);
revoke all on auth.users from anon, authenticated;
grant select, insert, update, delete on auth.users to service_role;

-- Second factors as the rules read them (the stand-in adds its secrets).
create table auth.mfa_factors (
  id text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  friendly_name text,
  factor_type text not null default 'totp' check (factor_type = 'totp'),
  status text not null default 'unverified' check (status in ('unverified', 'verified')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
revoke all on auth.mfa_factors from anon, authenticated;

-- The claims of the current request (empty outside a request).
create function auth.jwt() returns jsonb
language sql stable
as $$ select coalesce(nullif(current_setting('request.jwt.claims', true), '')::jsonb, '{}'::jsonb) $$;

create function auth.uid() returns uuid
language sql stable
as $$ select nullif(auth.jwt() ->> 'sub', '')::uuid $$;

create function auth.role() returns text
language sql stable
as $$ select nullif(auth.jwt() ->> 'role', '') $$;

create function auth.email() returns text
language sql stable
as $$ select lower(nullif(auth.jwt() ->> 'email', '')) $$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
  to anon, authenticated, service_role;

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table storage.buckets (
  id text primary key,
  name text not null unique,
  public boolean not null default false,
  created_at timestamptz not null default now()
);
revoke all on storage.buckets from anon, authenticated;

create table storage.objects (
  id text primary key default gen_random_uuid()::text,
  bucket_id text not null references storage.buckets (id),
  name text not null,
  owner uuid,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint objects_name_key unique (bucket_id, name)
);
revoke all on storage.objects from anon, authenticated;
alter table storage.objects enable row level security;

-- The folders of an object's name, without its last segment.
create function storage.foldername(name text) returns text[]
language sql immutable
as $$ select (string_to_array(name, '/'))[1:greatest(cardinality(string_to_array(name, '/')) - 1, 0)] $$;
grant execute on function storage.foldername(text) to anon, authenticated, service_role;

-- The publication realtime reads changes from.
create publication tamlo_realtime;
