-- Starts of one user arriving at the same time (two devices sending what
-- they kept when the network came back) each ran before the other's row
-- was committed, so neither ended the other and two timers stayed open with
-- their overlap counted twice. They now wait for each other.

CREATE OR REPLACE FUNCTION public.start_time_entry(p_entry jsonb) RETURNS SETOF public.time_entries
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  v_uid uuid := auth.uid();
  v_row public.time_entries;
  v_next timestamptz;
  v_other text;
begin
  if v_uid is null then
    raise exception 'sign in to start a timer' using errcode = '42501';
  end if;
  if jsonb_typeof(p_entry) is distinct from 'object' or coalesce(p_entry ->> 'id', '') = ''
     or p_entry ->> 'started_at' is null or coalesce(p_entry ->> 'task_id', '') = '' then
    raise exception 'p_entry must be an object with id, task_id and started_at' using errcode = '22023';
  end if;
  v_row := jsonb_populate_record(null::public.time_entries, p_entry);
  if v_row.user_id is distinct from v_uid then
    raise exception 'a timer is started for the signed-in user only' using errcode = '42501';
  end if;
  -- One start of the user at a time: two starts in parallel would each miss
  -- the other's row and both stay open.
  perform pg_advisory_xact_lock(hashtextextended('time-entry-start:' || v_uid::text, 0));
  insert into public.time_entries (id, user_id, task_id, task_name, list_id, list_name, root_list_id,
                                   root_list_name, list_hierarchy, list_hierarchy_ids, started_at, stopped_at,
                                   paused_at, paused_seconds, duration_seconds, comment, billable)
  values (v_row.id, v_uid, v_row.task_id, coalesce(v_row.task_name, ''), v_row.list_id, v_row.list_name,
          v_row.root_list_id, v_row.root_list_name, v_row.list_hierarchy, v_row.list_hierarchy_ids,
          v_row.started_at, v_row.stopped_at, v_row.paused_at, greatest(coalesce(v_row.paused_seconds, 0), 0),
          v_row.duration_seconds, v_row.comment, v_row.billable)
  on conflict (id) do nothing;

  select * into v_row from public.time_entries e where e.id = v_row.id and e.user_id = v_uid;
  if not found then
    return;  -- the id belongs to a row the caller may not see
  end if;
  if not v_row.is_deleted then
    -- Entries that ran when this one started end at its start.
    for v_other in
      select e.id from public.time_entries e
       where e.user_id = v_uid and e.id <> v_row.id and not e.is_deleted
         and e.started_at < v_row.started_at
         and (e.stopped_at is null or e.stopped_at > v_row.started_at)
       order by e.id
         for update
    loop
      perform internal.end_time_entry(v_other, v_row.started_at, null, null);
    end loop;
    -- A later start stored before this one arrived ends it there.
    select min(e.started_at) into v_next from public.time_entries e
     where e.user_id = v_uid and e.id <> v_row.id and not e.is_deleted
       and e.started_at > v_row.started_at;
    if v_next is not null then
      perform internal.end_time_entry(v_row.id, v_next, null, null);
    end if;
  end if;
  return query select * from public.time_entries e where e.id = v_row.id;
end $$;
