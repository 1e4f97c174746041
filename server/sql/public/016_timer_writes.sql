-- Timer writes that devices keep and send later, in whatever order they
-- arrive: a start, a pause or resume, and a stop, each with the device's own
-- times. They run with the caller's rights, so the table's rules (own rows,
-- second factor) hold as for a plain write.
--
-- One running timer per user: a start ends every entry of the user that ran
-- at that moment, and an entry that arrives after a later start was stored
-- ends at that later start. A stop never moves an entry's end later, so a
-- device's late stop cannot bill time another device already stopped.

-- Paused seconds of an entry at a moment: a pause that began before it
-- counts up to it; never more than the span from the start.
CREATE FUNCTION internal.time_entry_paused_at(p_started timestamp with time zone,
                                              p_paused_at timestamp with time zone,
                                              p_paused_seconds integer,
                                              p_at timestamp with time zone) RETURNS integer
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select least(
           greatest(coalesce(p_paused_seconds, 0), 0)
             + case when p_paused_at is not null and p_paused_at < p_at
                    then floor(extract(epoch from p_at - p_paused_at))::integer else 0 end,
           greatest(floor(extract(epoch from p_at - p_started))::integer, 0))
$$;

REVOKE ALL ON FUNCTION internal.time_entry_paused_at(timestamp with time zone, timestamp with time zone, integer, timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.time_entry_paused_at(timestamp with time zone, timestamp with time zone, integer, timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.time_entry_paused_at(timestamp with time zone, timestamp with time zone, integer, timestamp with time zone) TO service_role;

-- Ends the caller's entry at p_at unless it ended by then. Without the
-- device's seconds they are taken from the stored row at p_at.
CREATE FUNCTION internal.end_time_entry(p_id text, p_at timestamp with time zone,
                                        p_paused_seconds integer, p_duration_seconds integer) RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  update public.time_entries e
     set stopped_at = greatest(p_at, e.started_at),
         paused_at = null,
         paused_seconds = s.paused,
         duration_seconds = least(greatest(coalesce(p_duration_seconds, s.span - s.paused), 0), s.span - s.paused)
    from (select x.id,
                 greatest(floor(extract(epoch from greatest(p_at, x.started_at) - x.started_at))::integer, 0) as span,
                 case when p_paused_seconds is null
                      then internal.time_entry_paused_at(x.started_at, x.paused_at, x.paused_seconds, p_at)
                      else least(greatest(p_paused_seconds, 0),
                                 greatest(floor(extract(epoch from greatest(p_at, x.started_at) - x.started_at))::integer, 0))
                 end as paused
            from public.time_entries x where x.id = p_id) s
   where e.id = s.id and e.user_id = auth.uid()
     and (e.stopped_at is null or e.stopped_at > p_at);
end $$;

REVOKE ALL ON FUNCTION internal.end_time_entry(text, timestamp with time zone, integer, integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.end_time_entry(text, timestamp with time zone, integer, integer) TO authenticated;
GRANT ALL ON FUNCTION internal.end_time_entry(text, timestamp with time zone, integer, integer) TO service_role;

-- Stores a timer started on a device (p_entry: the row with its own id);
-- sent again, it finds its row and adds none. Answers the stored row.
CREATE FUNCTION public.start_time_entry(p_entry jsonb) RETURNS SETOF public.time_entries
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

-- A device's stop with its own times. An entry that ended earlier (stopped
-- on another device, or ended by a later start) keeps that end. Answers the
-- stored row; none when the caller has no such entry.
CREATE FUNCTION public.stop_time_entry(p_id text, p_stopped_at timestamp with time zone,
                                       p_paused_seconds integer DEFAULT NULL,
                                       p_duration_seconds integer DEFAULT NULL) RETURNS SETOF public.time_entries
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is null then
    raise exception 'sign in to stop a timer' using errcode = '42501';
  end if;
  if p_id is null or p_stopped_at is null then
    raise exception 'p_id and p_stopped_at are needed' using errcode = '22023';
  end if;
  perform 1 from public.time_entries e where e.id = p_id for update;
  perform internal.end_time_entry(p_id, p_stopped_at, p_paused_seconds, p_duration_seconds);
  return query select * from public.time_entries e where e.id = p_id and e.user_id = auth.uid();
end $$;

-- A device's pause (p_paused_at set) or resume (null) with the paused
-- seconds it counted. An ended entry stays as it is. Answers the stored row.
CREATE FUNCTION public.pause_time_entry(p_id text, p_paused_at timestamp with time zone,
                                        p_paused_seconds integer) RETURNS SETOF public.time_entries
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is null then
    raise exception 'sign in to pause a timer' using errcode = '42501';
  end if;
  if p_id is null then
    raise exception 'p_id is needed' using errcode = '22023';
  end if;
  update public.time_entries e
     set paused_at = p_paused_at, paused_seconds = greatest(coalesce(p_paused_seconds, 0), 0)
   where e.id = p_id and e.user_id = auth.uid() and e.stopped_at is null;
  return query select * from public.time_entries e where e.id = p_id and e.user_id = auth.uid();
end $$;

REVOKE ALL ON FUNCTION public.start_time_entry(jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION public.start_time_entry(jsonb) TO authenticated;
GRANT ALL ON FUNCTION public.start_time_entry(jsonb) TO service_role;
REVOKE ALL ON FUNCTION public.stop_time_entry(text, timestamp with time zone, integer, integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.stop_time_entry(text, timestamp with time zone, integer, integer) TO authenticated;
GRANT ALL ON FUNCTION public.stop_time_entry(text, timestamp with time zone, integer, integer) TO service_role;
REVOKE ALL ON FUNCTION public.pause_time_entry(text, timestamp with time zone, integer) FROM PUBLIC;
GRANT ALL ON FUNCTION public.pause_time_entry(text, timestamp with time zone, integer) TO authenticated;
GRANT ALL ON FUNCTION public.pause_time_entry(text, timestamp with time zone, integer) TO service_role;
