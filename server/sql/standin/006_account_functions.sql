-- What the stand-in's account functions ask before they act, the export's
-- limits, and an account deletion that leaves team content with the team.
set local check_function_bodies = false;

-- Why a server function refuses its caller, or none: the account is gone,
-- its second factor is missing, or (for irreversible actions) the token's
-- session has ended.
CREATE FUNCTION internal.function_gate(p_live_session boolean) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select case
    when auth.uid() is null then null
    when not exists (select 1 from auth.users u where u.id = auth.uid()) then 'user_not_found'
    when not internal.aal_ok() then 'insufficient_aal'
    when p_live_session and not exists (
           select 1 from auth.sessions s
            where s.id = auth.jwt() ->> 'session_id' and s.user_id = auth.uid()) then 'session_not_found'
  end
$$;

REVOKE ALL ON FUNCTION internal.function_gate(boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.function_gate(boolean) TO authenticated;

CREATE FUNCTION internal.require_caller(p_uid uuid, p_live_session boolean) RETURNS void
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  refusal text := internal.function_gate(p_live_session);
begin
  if p_uid is null or p_uid is distinct from auth.uid() then
    raise exception 'only the signed-in user acts on their own account' using errcode = '42501';
  end if;
  if refusal is not null then
    raise exception 'refused (%)', refusal using errcode = '42501';
  end if;
end $$;

REVOKE ALL ON FUNCTION internal.require_caller(uuid, boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.require_caller(uuid, boolean) TO authenticated;

-- Exports under way and made within the hour, per user.
CREATE TABLE internal.export_runs (
    id bigserial PRIMARY KEY,
    user_id uuid NOT NULL,
    started_at timestamp with time zone DEFAULT now() NOT NULL,
    finished_at timestamp with time zone
);

CREATE INDEX export_runs_user_idx ON internal.export_runs USING btree (user_id, started_at);

-- Starts an export of the caller: one at a time, p_per_hour an hour (TM429
-- otherwise). A run left unfinished for ten minutes no longer holds back.
CREATE FUNCTION internal.begin_export(p_per_hour integer) RETURNS bigint
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_id bigint;
begin
  perform internal.require_caller(auth.uid(), false);
  perform pg_advisory_xact_lock(hashtextextended('export:' || auth.uid(), 0));
  delete from internal.export_runs r where r.user_id = auth.uid() and r.started_at <= now() - interval '1 hour';
  if exists (select 1 from internal.export_runs r
              where r.user_id = auth.uid() and r.finished_at is null
                and r.started_at > now() - interval '10 minutes') then
    raise exception 'An export is already being made. Wait until it is ready.' using errcode = 'TM429';
  end if;
  if (select count(*) from internal.export_runs r where r.user_id = auth.uid()) >= p_per_hour then
    raise exception 'Too many exports within an hour. Try again later.' using errcode = 'TM429';
  end if;
  insert into internal.export_runs (user_id) values (auth.uid()) returning id into v_id;
  return v_id;
end $$;

REVOKE ALL ON FUNCTION internal.begin_export(integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.begin_export(integer) TO authenticated;

CREATE FUNCTION internal.end_export(p_run bigint) RETURNS void
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  update internal.export_runs r set finished_at = now()
   where r.id = p_run and r.user_id = auth.uid() and r.finished_at is null
$$;

REVOKE ALL ON FUNCTION internal.end_export(bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.end_export(bigint) TO authenticated;

-- Archives whose signed address has expired, of every user (a deleted
-- account's included): their files go.
CREATE FUNCTION internal.sweep_exports() RETURNS TABLE(bucket text, version text)
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  delete from storage.objects o
   where o.bucket_id = 'exports' and o.created_at < now() - interval '1 day'
  returning o.bucket_id, o.version
$$;

REVOKE ALL ON FUNCTION internal.sweep_exports() FROM PUBLIC;

-- Records the caller's finished export; it replaces the caller's older
-- archives. Gives the files to remove (the replaced and the expired ones).
CREATE FUNCTION internal.record_export_run(p_run bigint, p_name text, p_version text, p_size bigint) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_caller(auth.uid(), false);
  if split_part(p_name, '/', 1) is distinct from auth.uid()::text then
    raise exception 'an export lies in its owner''s folder' using errcode = '42501';
  end if;
  perform internal.end_export(p_run);
  return query
    delete from storage.objects o
     where o.bucket_id = 'exports' and split_part(o.name, '/', 1) = auth.uid()::text
    returning o.bucket_id, o.version;
  insert into storage.objects (bucket_id, name, owner, version, size, mime_type)
  values ('exports', p_name, auth.uid(), p_version, p_size, 'application/zip');
  return query select * from internal.sweep_exports();
end $$;

REVOKE ALL ON FUNCTION internal.record_export_run(bigint, text, text, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.record_export_run(bigint, text, text, bigint) TO authenticated;

DROP FUNCTION internal.record_export(uuid, text, text, bigint);

-- The caller's attachment files, only those in the caller's own folder.
CREATE OR REPLACE FUNCTION internal.export_user_files(p_uid uuid) RETURNS TABLE(task_id text, file_name text, mime_type text, storage_path text, bucket text, version text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_caller(p_uid, false);
  return query
    select a.task_id, a.file_name, a.mime_type, a.storage_path, o.bucket_id, o.version
      from public.task_attachments a
      join storage.objects o on o.bucket_id = 'attachments' and o.name = a.storage_path
     where a.user_id = p_uid and split_part(a.storage_path, '/', 1) = p_uid::text
     order by a.created_at, a.id;
end $$;

GRANT EXECUTE ON FUNCTION internal.export_user_files(uuid) TO authenticated;

-- The rows of the caller's backup, one JSON object (the archive's data.json
-- without its attachment files).
CREATE OR REPLACE FUNCTION internal.export_user_rows(p_uid uuid) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_caller(p_uid, false);
  return jsonb_build_object(
    'export_version', '1.0',
    'exported_at', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
    'user_id', p_uid,
    'profile', (select to_jsonb(p) from public.profiles p where p.id = p_uid),
    'todos', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todos t
                        where t.user_id = p_uid), '[]'),
    'trash', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todo_trash t
                        where t.user_id = p_uid), '[]'),
    'time_entries', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.time_entries t
                               where t.user_id = p_uid), '[]'),
    'templates', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.templates t
                            where t.user_id = p_uid), '[]'),
    'template_trash', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.template_trash t
                                 where t.user_id = p_uid), '[]'),
    'todo_notes', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todo_notes t
                             where t.user_id = p_uid), '[]'),
    'task_mails', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.task_mails t
                             where t.user_id = p_uid), '[]'));
end $$;

GRANT EXECUTE ON FUNCTION internal.export_user_rows(uuid) TO authenticated;

-- Hands the user's content of one team to its heir: the team's longest-
-- standing other admin, else its longest-standing member (a writer before an
-- observer), who becomes an admin. With nobody else in it the team goes
-- whole. Gives the files to remove.
CREATE FUNCTION internal.hand_over_team(p_uid uuid, p_team text) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_heir record;
begin
  select m.id, m.user_id, m.role into v_heir from internal.team_members m
   where m.team_id = p_team and m.status = 'accepted' and m.user_id is not null and m.user_id <> p_uid
   order by case m.role when 'admin' then 0 when 'member' then 1 else 2 end, m.created_at, m.id
   limit 1;
  if not found then
    if coalesce(internal.is_team_admin(p_team), false) then
      return query select * from internal.purge_team_checked(p_team);
    end if;
    return;
  end if;
  if v_heir.role <> 'admin' then
    update internal.team_members m set role = 'admin' where m.id = v_heir.id;
  end if;
  update public.teams t set created_by = v_heir.user_id where t.id = p_team and t.created_by = p_uid;

  -- Attachments first: which task a file belongs to is told by the user's own rows.
  with kept as (
    update public.task_attachments a set user_id = v_heir.user_id
     where a.user_id = p_uid and internal.task_team_for(p_uid, a.task_id) = p_team
    returning a.storage_path)
  insert into internal.inherited_folders (former_user, task_id, heir)
  select distinct p_uid, split_part(k.storage_path, '/', 2), v_heir.user_id
    from kept k where split_part(k.storage_path, '/', 1) = p_uid::text
  on conflict do nothing;

  -- A row whose key the heir already holds cannot move; it goes with the account.
  with moved as (
    update public.todos t set user_id = v_heir.user_id
     where t.user_id = p_uid and t.owner_team_id = p_team
       and not exists (select 1 from public.todos x where x.user_id = v_heir.user_id and x.id = t.id)
    returning t.id)
  insert into internal.inherited_folders (former_user, task_id, heir)
  select p_uid, moved.id, v_heir.user_id from moved
  on conflict do nothing;
  update public.todo_notes n set user_id = v_heir.user_id
   where n.user_id = p_uid and n.owner_team_id = p_team and not n.is_private
     and not exists (select 1 from public.todo_notes x where x.user_id = v_heir.user_id and x.id = n.id);
  update public.templates t set user_id = v_heir.user_id
   where t.user_id = p_uid and t.owner_team_id = p_team
     and not exists (select 1 from public.templates x where x.user_id = v_heir.user_id and x.id = t.id);
  update public.template_trash t set user_id = v_heir.user_id
   where t.user_id = p_uid and t.owner_team_id = p_team
     and not exists (select 1 from public.template_trash x where x.user_id = v_heir.user_id and x.id = t.id);
end $$;

REVOKE ALL ON FUNCTION internal.hand_over_team(uuid, text) FROM PUBLIC;

-- Deletes the user's personal rows and files in one transaction, after the
-- team content went to each team's heir. Needs a live session. Files only
-- from the user's own folder, never a path a row merely names; the user's
-- exports stay until their day is over. Gives the files to remove after the
-- commit.
CREATE OR REPLACE FUNCTION internal.delete_account(p_uid uuid) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $_$
declare
  t record;
begin
  perform internal.require_caller(p_uid, true);
  for t in select distinct m.team_id from internal.team_members m
            where m.user_id = p_uid and m.status = 'accepted' order by m.team_id loop
    return query select * from internal.hand_over_team(p_uid, t.team_id);
  end loop;
  return query
    delete from storage.objects o
     where o.bucket_id <> 'exports' and split_part(o.name, '/', 1) = p_uid::text
       -- The user's mails are personal, also on a team task.
       and (o.bucket_id = 'mail-files'
            or o.name in (select x.storage_path from public.mail_attachments x where x.user_id = p_uid)
            or not exists (select 1 from internal.inherited_folders h
                            where h.former_user = p_uid and h.task_id = split_part(o.name, '/', 2)))
    returning o.bucket_id, o.version;
  for t in select c.table_schema, c.table_name from information_schema.columns c
            join information_schema.tables b
              on b.table_schema = c.table_schema and b.table_name = c.table_name
             and b.table_type = 'BASE TABLE'
           where c.column_name = 'user_id' and c.table_schema in ('public', 'internal', 'auth')
  loop
    execute format('delete from %I.%I where user_id = $1', t.table_schema, t.table_name) using p_uid;
  end loop;
  delete from public.shared_list_members m where m.member_id = p_uid or m.owner_id = p_uid;
  delete from public.shared_lists l where l.owner_id = p_uid;
  delete from auth.users u where u.id = p_uid;
  return query select * from internal.sweep_exports();
end $_$;
