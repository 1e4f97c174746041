-- A backup restores what the caller may own. The caller's personal rows the
-- backup does not hold are marked deleted rather than removed, so that the
-- account's other devices drop them at their next pull (a removed row is
-- never seen by a pull of changes, and a device would push it back).
-- A row of a team the caller
-- cannot write (a backup of an account that was in a team, restored into a
-- new one) is left out and counted under "left_out" instead of refusing the
-- whole backup; the other rows still go in one transaction. Only the
-- caller's personal rows are replaced: team rows the caller created stay
-- with their team (teammates keep them), and a backup row whose key is
-- already held by such a row is counted under "kept" and not written. Any
-- other refused row still refuses the whole backup.
CREATE OR REPLACE FUNCTION public.import_user_tables(p_tables jsonb, p_device text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  v_uid uuid := auth.uid();
  v_rows jsonb;
  v_counts jsonb := '{}'::jsonb;
  v_left jsonb := '{}'::jsonb;
  v_kept jsonb := '{}'::jsonb;
  v_taken text[];
  v_all integer;
  v_ok integer;
  v_done integer;
begin
  if v_uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if jsonb_typeof(p_tables) is distinct from 'object' then
    raise exception 'tables must be an object' using errcode = '22023';
  end if;

  v_rows := p_tables -> 'todos';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    v_all := jsonb_array_length(v_rows);
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where (x ->> 'owner_team_id' is null or internal.is_team_writer(x ->> 'owner_team_id'));
    v_ok := jsonb_array_length(v_rows);
    delete from public.todos k
     where k.user_id = v_uid and k.owner_team_id is null
       and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.todos set is_deleted = true
     where user_id = v_uid and owner_team_id is null and not is_deleted;
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where not exists (select 1 from public.todos k where k.user_id = v_uid and k.id = x ->> 'id');
    v_done := jsonb_array_length(v_rows);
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
    v_counts := v_counts || jsonb_build_object('todos', v_done);
    v_left := v_left || jsonb_build_object('todos', v_all - v_ok);
    v_kept := v_kept || jsonb_build_object('todos', v_ok - v_done);
  end if;

  v_rows := p_tables -> 'todo_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todo_trash k
     where k.user_id = v_uid and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.todo_trash set is_deleted = true where user_id = v_uid and not is_deleted;
    insert into public.todo_trash (user_id, id, device_id, parent_id, position, node_data, trashed_at,
                                   is_deleted)
    select v_uid, r.id, p_device, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.trashed_at, 0), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_trash', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'time_entries';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.time_entries k
     where k.user_id = v_uid and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.time_entries set is_deleted = true where user_id = v_uid and not is_deleted;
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
    v_all := jsonb_array_length(v_rows);
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where (x ->> 'owner_team_id' is null or internal.is_team_writer(x ->> 'owner_team_id'));
    v_ok := jsonb_array_length(v_rows);
    delete from public.templates k
     where k.user_id = v_uid and k.owner_team_id is null
       and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.templates set is_deleted = true
     where user_id = v_uid and owner_team_id is null and not is_deleted;
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where not exists (select 1 from public.templates k where k.user_id = v_uid and k.id = x ->> 'id');
    v_done := jsonb_array_length(v_rows);
    insert into public.templates (id, user_id, parent_id, sort_order, text, is_list, is_done, is_favorite,
                                  theme_index, owner_team_id, owner_is_explicit, created_by, billable,
                                  is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done, r.is_favorite,
           r.theme_index, r.owner_team_id, r.owner_is_explicit,
           case when r.created_by is null then null else v_uid end, r.billable, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.templates, v_rows) r;
    v_counts := v_counts || jsonb_build_object('templates', v_done);
    v_left := v_left || jsonb_build_object('templates', v_all - v_ok);
    v_kept := v_kept || jsonb_build_object('templates', v_ok - v_done);
  end if;

  v_rows := p_tables -> 'template_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    v_all := jsonb_array_length(v_rows);
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where (x ->> 'owner_team_id' is null or internal.is_team_writer(x ->> 'owner_team_id'));
    v_ok := jsonb_array_length(v_rows);
    delete from public.template_trash k
     where k.user_id = v_uid and k.owner_team_id is null
       and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.template_trash set is_deleted = true
     where user_id = v_uid and owner_team_id is null and not is_deleted;
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where not exists (select 1 from public.template_trash k where k.user_id = v_uid and k.id = x ->> 'id');
    v_done := jsonb_array_length(v_rows);
    insert into public.template_trash (id, user_id, parent_id, position, node_data, deleted_at,
                                       owner_team_id, is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.deleted_at, 0), r.owner_team_id, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.template_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('template_trash', v_done);
    v_left := v_left || jsonb_build_object('template_trash', v_all - v_ok);
    v_kept := v_kept || jsonb_build_object('template_trash', v_ok - v_done);
  end if;

  v_rows := p_tables -> 'todo_notes';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    v_all := jsonb_array_length(v_rows);
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where (x ->> 'owner_team_id' is null or internal.is_team_writer(x ->> 'owner_team_id'));
    v_ok := jsonb_array_length(v_rows);
    delete from public.todo_notes k
     where k.user_id = v_uid and k.owner_team_id is null
       and k.id in (select x ->> 'id' from jsonb_array_elements(v_rows) x);
    update public.todo_notes set is_deleted = true
     where user_id = v_uid and owner_team_id is null and not is_deleted;
    select coalesce(jsonb_agg(x), '[]'::jsonb) into v_rows from jsonb_array_elements(v_rows) x
     where not exists (select 1 from public.todo_notes k where k.user_id = v_uid and k.id = x ->> 'id');
    v_done := jsonb_array_length(v_rows);
    insert into public.todo_notes (user_id, id, todo_id, content, sealed_at, author_name, author_id,
                                   sort_order, owner_team_id, is_private, is_deleted)
    select v_uid, r.id, r.todo_id, r.content, r.sealed_at, r.author_name,
           case when r.author_id is null then null else v_uid end, coalesce(r.sort_order, 0),
           r.owner_team_id, coalesce(r.is_private, false), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_notes, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_notes', v_done);
    v_left := v_left || jsonb_build_object('todo_notes', v_all - v_ok);
    v_kept := v_kept || jsonb_build_object('todo_notes', v_ok - v_done);
  end if;

  return v_counts || jsonb_build_object('left_out', v_left, 'kept', v_kept);
end $$;
