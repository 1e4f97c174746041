-- Realtime changes. A trigger on each subscribable table records every row
-- change whole in internal.realtime_changes (NOTIFY payloads are capped at
-- 8000 bytes, a note can be far larger); at commit the transaction's changes
-- get numbers in commit order under the counter's row lock, and a NOTIFY wakes
-- the server, which reads them by number and sends each to the subscribers
-- allowed to read it.

create table internal.realtime_changes (
  id bigserial primary key,               -- capture order
  seq bigint unique,                      -- commit order; null until the commit
  xact xid8 not null default pg_current_xact_id(),
  table_name text not null,
  type text not null,                     -- INSERT, UPDATE or DELETE
  row_key jsonb not null,                 -- the primary key columns
  record jsonb,                           -- the new row
  old_record jsonb,                       -- the whole old row (filters and rights only)
  committed_at timestamptz
);
create index realtime_changes_open_idx on internal.realtime_changes (xact) where seq is null;

create table internal.realtime_counter (
  only_row boolean primary key default true check (only_row),
  last_seq bigint not null
);
insert into internal.realtime_counter values (true, 0);

-- Trigger arguments: the primary key columns.
create function internal.realtime_capture() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  image jsonb := case when tg_op = 'DELETE' then to_jsonb(old) else to_jsonb(new) end;
  key jsonb := '{}';
  col text;
begin
  foreach col in array tg_argv loop
    key := key || jsonb_build_object(col, image -> col);
  end loop;
  if internal.setting('tamlo.rewriting') = 'on' then
    -- Final change stamps of rows already recorded: realtime_number copies
    -- them into the changes at commit, in one statement per table.
    return null;
  end if;
  insert into internal.realtime_changes (table_name, type, row_key, record, old_record)
  values (tg_table_name, tg_op, key,
          case when tg_op = 'DELETE' then null else image end,
          case when tg_op = 'INSERT' then null else to_jsonb(old) end);
  return null;
end $$;

-- A request's rows get their final change stamps after they were recorded
-- (finish_stamps): the recorded rows take them over.
create function internal.realtime_final_stamps() returns void
language plpgsql security definer set search_path = ''
as $$
declare
  t text;
begin
  if internal.setting('tamlo.stamp_at_commit') is distinct from 'on' then
    return;
  end if;
  for t in select distinct table_name from internal.realtime_changes
            where xact = pg_current_xact_id() and seq is null and type <> 'DELETE' loop
    execute format('update internal.realtime_changes c'
                   '   set record = jsonb_set(c.record, ''{updated_at}'', to_jsonb(r.updated_at))'
                   '  from public.%I r'
                   ' where c.xact = pg_current_xact_id() and c.seq is null and c.table_name = %L'
                   '   and c.type <> ''DELETE'' and r.id = c.row_key->>''id'''
                   '   and (not c.row_key ? ''user_id'' or r.user_id = c.row_key->>''user_id'')', t, t);
  end loop;
end $$;

-- Runs at commit (deferred), once per change: the first call numbers all of
-- the transaction's changes after every change committed before, and the
-- others find theirs numbered (tamlo.realtime_numbered holds the last id
-- numbered; scanning for unnumbered rows each time would cost the square of a
-- bulk write's rows). The counter row stays locked until the commit, so
-- numbers follow commit order and a reader never sees a gap fill in later.
create function internal.realtime_number() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  n bigint;
  base bigint;
  upto bigint;
begin
  if new.id <= coalesce(internal.setting('tamlo.realtime_numbered')::bigint, 0) then
    return null;
  end if;
  select count(*), max(id) into n, upto from internal.realtime_changes
   where xact = pg_current_xact_id() and seq is null;
  if n = 0 then
    return null;
  end if;
  perform internal.realtime_final_stamps();
  update internal.realtime_counter set last_seq = last_seq + n returning last_seq - n into base;
  update internal.realtime_changes c set seq = base + o.rn, committed_at = clock_timestamp()
    from (select id, row_number() over (order by id) as rn from internal.realtime_changes
           where xact = pg_current_xact_id() and seq is null) o
   where c.id = o.id;
  perform set_config('tamlo.realtime_numbered', upto::text, true);
  perform pg_notify('tamlo_realtime', '');
  return null;
end $$;

create constraint trigger realtime_number after insert on internal.realtime_changes
  deferrable initially deferred for each row execute function internal.realtime_number();

revoke execute on function internal.realtime_final_stamps() from anon, authenticated;

create trigger realtime_capture after insert or update or delete on public.todos
  for each row execute function internal.realtime_capture('user_id', 'id');
create trigger realtime_capture after insert or update or delete on public.todo_trash
  for each row execute function internal.realtime_capture('user_id', 'id');
create trigger realtime_capture after insert or update or delete on public.todo_notes
  for each row execute function internal.realtime_capture('user_id', 'id');
create trigger realtime_capture after insert or update or delete on public.time_entries
  for each row execute function internal.realtime_capture('id');

-- Whether the caller (run as the subscriber's role with its claims) may read
-- the row image p_row of public.<p_table>: the table's read rules applied to
-- the image, so that a deleted row's old image is judged like a live one.
create function internal.realtime_visible(p_table text, p_row jsonb) returns boolean
language plpgsql stable security invoker set search_path = ''
as $$
declare
  rel regclass := to_regclass('public.' || quote_ident(p_table));
  permissive text;
  restrictive text;
  ok boolean;
begin
  if rel is null or p_row is null or not has_table_privilege(rel, 'select') then
    return false;
  end if;
  if not (select c.relrowsecurity from pg_catalog.pg_class c where c.oid = rel)
     or (select r.rolbypassrls from pg_catalog.pg_roles r where r.rolname = current_user) then
    return true;
  end if;
  select string_agg('(' || p.qual || ')', ' or ') filter (where p.permissive = 'PERMISSIVE'),
         string_agg('(' || p.qual || ')', ' and ') filter (where p.permissive = 'RESTRICTIVE')
    into permissive, restrictive
    from pg_catalog.pg_policies p
   where p.schemaname = 'public' and p.tablename = p_table and p.cmd in ('SELECT', 'ALL')
     and p.qual is not null
     and exists (select 1 from unnest(p.roles) g
                  where g = 'public' or pg_catalog.pg_has_role(current_user, g, 'member'));
  if permissive is null then
    return false;
  end if;
  execute format('select (%s) and (%s) from pg_catalog.jsonb_populate_record(null::%s, $1) as r',
                 permissive, coalesce(restrictive, 'true'), rel)
    into ok using p_row;
  return coalesce(ok, false);
end $$;

grant execute on function internal.realtime_visible(text, jsonb) to anon, authenticated, service_role;
revoke execute on function internal.realtime_capture() from anon, authenticated;
revoke execute on function internal.realtime_number() from anon, authenticated;
