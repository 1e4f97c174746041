-- A stale device's upsert keeps the stored row on any server. Hosted REST
-- services write an upsert as insert ... on conflict do update: the insert
-- half's stamping trigger replaces the stamp before the update half runs, so
-- the update trigger never sees the stamp the client sent. This trigger runs
-- in the insert half before the stamping one (triggers fire by name), while
-- the sent stamp is still in the row.
--
-- When the task row exists, the caller may change it and the sent stamp is
-- older than the stored one, the row is skipped and missing from the answer.
-- Anyone else goes on to the rules' refusal, so a skip tells nothing of rows
-- the caller may not see. The stored row is locked, so its stamp holds until
-- the update half has run.
CREATE FUNCTION internal.skip_stale_todo_insert() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  stored record;
begin
  if new.updated_at is null or internal.is_provisional(new.updated_at)
     or internal.setting('tamlo.rewriting') = 'on' then
    return new;
  end if;
  select t.user_id, t.id, t.owner_team_id, t.updated_at into stored
    from public.todos t where t.user_id = new.user_id and t.id = new.id
     for update;
  if not found or stored.updated_at is null or internal.is_provisional(stored.updated_at)
     or date_trunc('milliseconds', new.updated_at) >= date_trunc('milliseconds', stored.updated_at) then
    return new;
  end if;
  if coalesce(internal.may_write_task_row(stored.user_id, stored.owner_team_id), false)
     or coalesce(internal.shared_row_edit_right(stored.user_id, stored.id), false) then
    return null;
  end if;
  return new;
end $$;

REVOKE ALL ON FUNCTION internal.skip_stale_todo_insert() FROM PUBLIC;

CREATE TRIGGER skip_stale_insert BEFORE INSERT ON public.todos
    FOR EACH ROW EXECUTE FUNCTION internal.skip_stale_todo_insert();
