-- A stale device's upsert keeps the stored row on any server. Hosted REST
-- services write an upsert as insert ... on conflict do update: the insert
-- half's trigger stamps the row before the update half runs, so the update
-- trigger never sees the stamp the client sent. The insert half still has
-- it: when the row exists, the caller may change it and the sent stamp is
-- older than the stored one, the row is skipped and missing from the answer.
-- Of the guarded tables only todos takes upserts of rows that exist.
CREATE OR REPLACE FUNCTION internal.stamp_updated_at() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if internal.setting('tamlo.rewriting') = 'on' then
    return new;
  end if;
  if tg_op = 'INSERT' and tg_table_name = 'todos' and new.updated_at is not null
     and internal.is_stale_todo_insert(new.user_id, new.id, new.updated_at) then
    return null;
  end if;
  if tg_op = 'UPDATE'
     and exists (select 1 from internal.stale_write_guard g where g.table_name = tg_table_name)
     and new.updated_at is distinct from old.updated_at
     and new.updated_at is not null and old.updated_at is not null
     -- The insert half of an upsert already stamped the row: that is no client's stamp.
     and not internal.is_provisional(new.updated_at)
     and date_trunc('milliseconds', new.updated_at) < date_trunc('milliseconds', old.updated_at) then
    -- A stale write: keep the stored row; the row is missing from the answer.
    return null;
  end if;
  if internal.setting('tamlo.stamp_at_commit') = 'on' then
    new.updated_at := internal.provisional_stamp(tg_table_name);
  else
    -- Outside a request (fixtures, maintenance): stamp now, holding the lock to the commit.
    new.updated_at := internal.next_stamp();
  end if;
  return new;
end $$;

-- Whether an inserted task row would overwrite a newer stored one. Only a
-- caller allowed to change the stored row is answered by a skip; anyone else
-- goes on to the rules' refusal, so a skip tells nothing of rows the caller
-- may not see. The stored row is locked, so its stamp holds until the update
-- half has run.
CREATE FUNCTION internal.is_stale_todo_insert(p_user uuid, p_id text, p_sent timestamp with time zone)
    RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  stored record;
begin
  if internal.is_provisional(p_sent) then
    return false;
  end if;
  select t.user_id, t.id, t.owner_team_id, t.updated_at into stored
    from public.todos t where t.user_id = p_user and t.id = p_id
     for update;
  if not found or stored.updated_at is null or internal.is_provisional(stored.updated_at)
     or date_trunc('milliseconds', p_sent) >= date_trunc('milliseconds', stored.updated_at) then
    return false;
  end if;
  return coalesce(internal.may_write_task_row(stored.user_id, stored.owner_team_id), false)
      or coalesce(internal.shared_row_edit_right(stored.user_id, stored.id), false);
end $$;

REVOKE ALL ON FUNCTION internal.is_stale_todo_insert(uuid, text, timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_stale_todo_insert(uuid, text, timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.is_stale_todo_insert(uuid, text, timestamp with time zone) TO service_role;
