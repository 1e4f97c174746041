-- Storage buckets: object metadata and the rights on object names. The bytes
-- live in files under <data_dir>/storage/<bucket>/<version>; a row points at
-- its current version, so a replaced or failed upload never leaves a row
-- without its file.
create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table storage.objects (
  id text primary key default gen_random_uuid()::text,
  bucket_id text not null,
  name text not null,
  owner text,
  version text not null,
  size bigint not null,
  mime_type text not null,
  cache_control text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint objects_bucket_check check (bucket_id in ('attachments', 'mail-files')),
  constraint objects_version_check check (version ~ '^[0-9a-f]{32}$'),
  constraint objects_name_key unique (bucket_id, name)
);
-- Only the functions below reach the table.
revoke all on storage.objects from anon, authenticated;
alter table storage.objects enable row level security;

-- The first segment of a name is its owner's user id; "teams/<team>/…" belongs
-- to that team and is written by its admins.
create function storage.may_write(p_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  -- Never null: "not may_write(…)" must refuse.
  select coalesce(auth.role() = 'service_role'
      or (auth.uid() is not null and position('/' in p_name) > 0 and (
            split_part(p_name, '/', 1) = auth.uid()
         or (split_part(p_name, '/', 1) = 'teams'
             and internal.is_team_admin(nullif(split_part(p_name, '/', 2), ''))))), false)
$$;

create function storage.may_read(p_name text, p_owner text) returns boolean
language sql stable security definer set search_path = ''
as $$ select storage.may_write(p_name) or coalesce(p_owner = auth.uid(), false) $$;

-- Profile and team pictures and inline images of notes and mails: their
-- addresses are stored in documents, so anyone may read them.
create function storage.is_public(p_bucket text, p_name text) returns boolean
language sql immutable set search_path = ''
as $$
  select p_bucket = 'attachments' and (
       (split_part(p_name, '/', 1) <> 'teams' and split_part(p_name, '/', 2) = 'avatar'
        and split_part(p_name, '/', 3) <> '')
    or (split_part(p_name, '/', 1) = 'teams' and split_part(p_name, '/', 2) <> ''
        and split_part(p_name, '/', 3) = 'avatar' and split_part(p_name, '/', 4) <> '')
    or p_name ~ '_image\.[A-Za-z0-9]+$')
$$;

-- Records an uploaded version. status: 'ok' (old_version is the replaced file,
-- if any), 'exists' (no upsert and the name is taken) or 'forbidden'.
create function storage.put_object(p_bucket text, p_name text, p_version text, p_size bigint,
                                   p_mime text, p_cache text, p_upsert boolean)
returns table (status text, id text, old_version text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_old record;
  v_id text;
begin
  if not storage.may_write(p_name) then
    return query select 'forbidden'::text, null::text, null::text;
    return;
  end if;
  -- One writer per name at a time, so the replaced version is known exactly.
  perform pg_advisory_xact_lock(hashtextextended(p_bucket || '/' || p_name, 0));
  select o.id, o.version into v_old from storage.objects o
   where o.bucket_id = p_bucket and o.name = p_name;
  if found then
    if not p_upsert then
      return query select 'exists'::text, null::text, null::text;
      return;
    end if;
    update storage.objects o
       set version = p_version, size = p_size, mime_type = p_mime, cache_control = p_cache,
           owner = auth.uid(), updated_at = now()
     where o.id = v_old.id;
    return query select 'ok'::text, v_old.id, v_old.version;
    return;
  end if;
  insert into storage.objects (bucket_id, name, owner, version, size, mime_type, cache_control)
  values (p_bucket, p_name, auth.uid(), p_version, p_size, p_mime, p_cache)
  returning storage.objects.id into v_id;
  return query select 'ok'::text, v_id, null::text;
end
$$;

-- The object when the caller may read it (p_public: when its name is a
-- public one); no row for a missing or a forbidden object alike.
create function storage.get_object(p_bucket text, p_name text, p_public boolean)
returns table (version text, size bigint, mime_type text, cache_control text, updated_at text)
language sql stable security definer set search_path = ''
as $$
  select o.version, o.size, o.mime_type, o.cache_control, internal.ts_text(o.updated_at)
    from storage.objects o
   where o.bucket_id = p_bucket and o.name = p_name
     and case when p_public then storage.is_public(p_bucket, p_name) else storage.may_read(o.name, o.owner) end
$$;

-- Removes the named objects the caller may write (p_names: a JSON array of
-- texts); the others stay. Answers the removed rows.
create function storage.remove_objects(p_bucket text, p_names jsonb)
returns table (name text, id text, owner text, version text, size bigint, mime_type text,
               cache_control text, created_at text, updated_at text)
language sql volatile security definer set search_path = ''
as $$
  delete from storage.objects o
   where o.bucket_id = p_bucket
     and o.name in (select jsonb_array_elements_text(p_names))
     and storage.may_write(o.name)
  returning o.name, o.id, o.owner, o.version, o.size, o.mime_type, o.cache_control,
            internal.ts_text(o.created_at), internal.ts_text(o.updated_at)
$$;

grant execute on function storage.may_write(text), storage.may_read(text, text),
  storage.is_public(text, text), storage.get_object(text, text, boolean)
  to anon, authenticated, service_role;
grant execute on function storage.put_object(text, text, text, bigint, text, text, boolean),
  storage.remove_objects(text, jsonb)
  to authenticated, service_role;
