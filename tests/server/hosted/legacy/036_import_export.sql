-- Backup import, data export and account deletion.
--
-- import_user_tables replaces the caller's rows of the six backup tables in
-- one statement, so one transaction: a row the rules refuse (a team the user
-- is not a writer of, an id held twice) rolls every table back and the
-- previous rows stay. Only the listed columns are read from the archive;
-- user_id, device_id and created_by are the caller's whatever it says.

create function internal.time_entry_ids_taken(p_ids text[]) returns setof text
language sql stable security definer set search_path = ''
as $$ select e.id from public.time_entries e where e.id = any (p_ids) and e.user_id <> auth.uid() $$;

create function public.import_user_tables(p_tables jsonb, p_device text) returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  v_uid text := auth.uid();
  v_rows jsonb;
  v_counts jsonb := '{}'::jsonb;
  v_taken text[];
begin
  if v_uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if jsonb_typeof(p_tables) is distinct from 'object' then
    raise exception 'tables must be an object' using errcode = '22023';
  end if;

  v_rows := p_tables -> 'todos';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todos where user_id = v_uid;
    insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                              is_favorite, theme_index, custom_color_top, custom_color_bottom, details,
                              due_at, global_order, owner_team_id, owner_is_explicit, created_by,
                              assignee_id, billable, recurrence, is_deleted)
    select v_uid, r.id, p_device, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done,
           r.is_favorite, r.theme_index, r.custom_color_top, r.custom_color_bottom, r.details, r.due_at,
           r.global_order, r.owner_team_id, r.owner_is_explicit,
           case when r.created_by is null then null else v_uid end, r.assignee_id, r.billable,
           r.recurrence, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todos, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todos', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'todo_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todo_trash where user_id = v_uid;
    insert into public.todo_trash (user_id, id, device_id, parent_id, position, node_data, trashed_at,
                                   is_deleted)
    select v_uid, r.id, p_device, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.trashed_at, 0), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_trash', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'time_entries';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.time_entries where user_id = v_uid;
    -- The key is the id alone: an id another account holds gets a new one.
    select coalesce(array_agg(t), '{}') into v_taken
      from internal.time_entry_ids_taken(array(select x ->> 'id' from jsonb_array_elements(v_rows) x)) t;
    insert into public.time_entries (id, user_id, task_id, task_name, list_id, list_name, root_list_id,
                                     root_list_name, list_hierarchy, list_hierarchy_ids, started_at,
                                     stopped_at, paused_at, paused_seconds, duration_seconds, comment,
                                     owner_team_id, billable, is_deleted)
    select case when r.id is null or r.id = any (v_taken) then gen_random_uuid()::text else r.id end,
           v_uid, r.task_id, coalesce(r.task_name, ''), r.list_id, r.list_name, r.root_list_id,
           r.root_list_name, r.list_hierarchy, r.list_hierarchy_ids, r.started_at, r.stopped_at,
           r.paused_at, coalesce(r.paused_seconds, 0), r.duration_seconds, r.comment, r.owner_team_id,
           r.billable, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.time_entries, v_rows) r;
    v_counts := v_counts || jsonb_build_object('time_entries', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'templates';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.templates where user_id = v_uid;
    insert into public.templates (id, user_id, parent_id, sort_order, text, is_list, is_done, is_favorite,
                                  theme_index, owner_team_id, owner_is_explicit, created_by, billable,
                                  is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done, r.is_favorite,
           r.theme_index, r.owner_team_id, r.owner_is_explicit,
           case when r.created_by is null then null else v_uid end, r.billable, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.templates, v_rows) r;
    v_counts := v_counts || jsonb_build_object('templates', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'template_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.template_trash where user_id = v_uid;
    insert into public.template_trash (id, user_id, parent_id, position, node_data, deleted_at,
                                       owner_team_id, is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.deleted_at, 0), r.owner_team_id, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.template_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('template_trash', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'todo_notes';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todo_notes where user_id = v_uid;
    insert into public.todo_notes (user_id, id, todo_id, content, sealed_at, author_name, author_id,
                                   sort_order, owner_team_id, is_private, is_deleted)
    select v_uid, r.id, r.todo_id, r.content, r.sealed_at, r.author_name,
           case when r.author_id is null then null else v_uid end, coalesce(r.sort_order, 0),
           r.owner_team_id, coalesce(r.is_private, false), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_notes, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_notes', jsonb_array_length(v_rows));
  end if;

  return v_counts;
end $$;

revoke execute on function public.import_user_tables(jsonb, text) from public, anon;
grant execute on function public.import_user_tables(jsonb, text) to authenticated;
revoke execute on function internal.time_entry_ids_taken(text[]) from public, anon;
grant execute on function internal.time_entry_ids_taken(text[]) to authenticated;

-- Exports live in their own bucket under "<uid>/…"; their signed address is
-- the only way in (no upload right, no public read).
alter table storage.objects drop constraint objects_bucket_check,
  add constraint objects_bucket_check check (bucket_id in ('attachments', 'mail-files', 'exports'));

-- The rows of the caller's backup, one JSON object (the archive's data.json
-- without its attachment files).
create function internal.export_user_rows(p_uid text) returns jsonb
language sql stable security definer set search_path = ''
as $$
  select jsonb_build_object(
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
                             where t.user_id = p_uid), '[]'))
$$;

-- One attachment file of the caller's export: its record and stored version.
create function internal.export_user_files(p_uid text)
returns table (task_id text, file_name text, mime_type text, storage_path text, bucket text, version text)
language sql stable security definer set search_path = ''
as $$
  select a.task_id, a.file_name, a.mime_type, a.storage_path, o.bucket_id, o.version
    from public.task_attachments a
    join storage.objects o on o.bucket_id = 'attachments' and o.name = a.storage_path
   where a.user_id = p_uid
   order by a.created_at, a.id
$$;

-- Records a finished export and drops the caller's exports older than a day;
-- gives the dropped files.
create function internal.record_export(p_uid text, p_name text, p_version text, p_size bigint)
returns table (bucket text, version text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  insert into storage.objects (bucket_id, name, owner, version, size, mime_type)
  values ('exports', p_name, p_uid, p_version, p_size, 'application/zip');
  return query
    delete from storage.objects o
     where o.bucket_id = 'exports' and split_part(o.name, '/', 1) = p_uid
       and o.created_at < now() - interval '1 day'
    returning o.bucket_id, o.version;
end $$;

-- Deletes every row and stored object of the user in one transaction; the
-- user's own exports stay for their day so the last download works. Gives the
-- files to remove after the commit.
create function internal.delete_account(p_uid text)
returns table (bucket text, version text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  t record;
begin
  if p_uid is null or p_uid <> auth.uid() then
    raise exception 'only the signed-in user deletes their account' using errcode = '42501';
  end if;
  perform internal.require_aal();
  return query
    delete from storage.objects o
     where o.bucket_id <> 'exports'
       and (split_part(o.name, '/', 1) = p_uid or o.owner = p_uid
            or o.name in (select a.storage_path from public.task_attachments a where a.user_id = p_uid
                          union all
                          select x.storage_path from public.mail_attachments x where x.user_id = p_uid
                          union all
                          select unnest(array[m.html_path, m.raw_path]) from public.task_mails m
                           where m.user_id = p_uid))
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
end $$;

revoke execute on function internal.export_user_rows(text), internal.export_user_files(text),
  internal.record_export(text, text, text, bigint), internal.delete_account(text) from public;
grant execute on function internal.delete_account(text) to authenticated;
