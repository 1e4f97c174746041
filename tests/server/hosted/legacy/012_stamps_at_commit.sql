-- Change stamps given once per transaction, at its end. A request's rows get
-- provisional stamps while it writes (no lock), and its last statement,
-- internal.finish_stamps(), moves them to stamps after every stamp already
-- committed, under the stamp lock held only from there to the commit. Rows
-- of one transaction keep distinct stamps in the order they were written, so
-- a reader paging by stamp never splits a page on equal stamps.
--
-- Settings of the transaction (set_config(..., true)):
--   tamlo.stamp_at_commit  'on' when the request ends with finish_stamps
--   tamlo.stamp_count      provisional stamps handed out so far
--   tamlo.stamp_tables     ',todos,todo_notes,' the tables that hold them
--   tamlo.stamp_range      'lo,hi' the final stamps, once finished
--   tamlo.rewriting        'on' while finish_stamps moves rows (triggers pass)

-- Provisional stamps lie in the year 1, where no real stamp can be.
create function internal.provisional_base() returns timestamptz
language sql immutable set search_path = ''
as $$ select timestamptz '0001-01-01 00:00:00+00' $$;

create function internal.is_provisional(p_stamp timestamptz) returns boolean
language sql immutable set search_path = ''
as $$ select p_stamp < timestamptz '0002-01-01 00:00:00+00' $$;

create function internal.setting(p_name text) returns text
language sql stable set search_path = ''
as $$ select nullif(current_setting(p_name, true), '') $$;

create function internal.provisional_stamp(p_table text) returns timestamptz
language plpgsql volatile set search_path = ''
as $$
declare
  n bigint := coalesce(internal.setting('tamlo.stamp_count')::bigint, 0);
  tables text := coalesce(internal.setting('tamlo.stamp_tables'), ',');
begin
  if position(',' || p_table || ',' in tables) = 0 then
    perform set_config('tamlo.stamp_tables', tables || p_table || ',', true);
  end if;
  perform set_config('tamlo.stamp_count', (n + 1)::text, true);
  return internal.provisional_base() + n * interval '1 microsecond';
end $$;

create or replace function internal.stamp_updated_at() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if internal.setting('tamlo.rewriting') = 'on' then
    return new;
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

-- Moving rows to their final stamps must not recompute anything else.
drop trigger fill_time_entry_team on public.time_entries;
create trigger fill_time_entry_team before insert or update on public.time_entries
  for each row when (internal.setting('tamlo.rewriting') is distinct from 'on')
  execute function internal.fill_time_entry_team();

-- Every stamped table is found by stamp (the rewrite and the delta reads).
create index templates_updated_at_idx on public.templates (updated_at);
create index template_trash_updated_at_idx on public.template_trash (updated_at);

-- Moves this transaction's n stamps that start at p_from to start at p_to,
-- keeping their order.
create function internal.move_stamps(p_from timestamptz, p_to timestamptz, p_count bigint) returns void
language plpgsql volatile set search_path = ''
as $$
declare
  t text;
begin
  perform set_config('tamlo.rewriting', 'on', true);
  foreach t in array array['todos', 'todo_trash', 'todo_notes', 'time_entries', 'templates', 'template_trash'] loop
    continue when position(',' || t || ',' in coalesce(internal.setting('tamlo.stamp_tables'), '')) = 0;
    execute format('update public.%I r set updated_at = $2 + (r.updated_at - $1)'
                   ' where r.updated_at >= $1 and r.updated_at < $1 + $3 * interval ''1 microsecond''', t)
      using p_from, p_to, p_count;
  end loop;
  perform set_config('tamlo.rewriting', 'off', true);
end $$;

-- A long write (a bulk upsert) publishes, while it moves its rows, the first
-- stamp it will take: as a shared advisory lock with two keys, 0x30000000 plus
-- the high part and the low part of the stamp's microseconds since 2000. Such
-- locks serve nothing else, and go away with the transaction however it ends.
create function internal.publish_reservation(p_stamp timestamptz) returns void
language plpgsql volatile set search_path = ''
as $$
declare
  k bigint := (extract(epoch from p_stamp) * 1000000)::bigint - 946684800000000;
  low bigint := k & 4294967295;
begin
  perform pg_advisory_xact_lock_shared(((k >> 32) + 805306368)::integer,
                                       (case when low >= 2147483648 then low - 4294967296 else low end)::integer);
end $$;

-- The earliest stamp another transaction has published, if any.
create function internal.reservation() returns timestamptz
language sql stable set search_path = ''
as $$
  select timestamptz '2000-01-01 00:00:00+00'
         + min(((l.classid::bigint - 805306368) << 32) | l.objid::bigint) * interval '1 microsecond'
    from pg_catalog.pg_locks l
   where l.locktype = 'advisory' and l.objsubid = 2 and l.pid <> pg_backend_pid()
     and l.classid::bigint between 805306368 and 805306368 + 16777215
     and l.database = (select d.oid from pg_catalog.pg_database d where d.datname = current_database())
$$;

-- The first of n stamps for a write that holds the stamp lock: after every
-- stamp committed, and below a long write's published stamps while there is
-- room, so that the long write never has to move again.
create function internal.next_base(p_last timestamptz, p_count bigint) returns timestamptz
language plpgsql volatile set search_path = ''
as $$
declare
  one constant interval := interval '1 microsecond';
  base timestamptz := greatest(clock_timestamp(), p_last + one);
  reserved timestamptz := internal.reservation();
begin
  if reserved is not null and base + p_count * one > reserved and p_last + p_count * one < reserved then
    base := p_last + one;
  end if;
  return base;
end $$;

-- The last statement of every writing request. A write takes the stamp lock
-- and moves its rows to stamps after every stamp committed, then commits. A
-- long write must not hold the lock that long: it publishes stamps a little
-- ahead (others stamp below them meanwhile), moves its rows there without the
-- lock, and takes the lock only to check and commit. Should another writer
-- have found no room below and gone past, it moves once more under the lock.
-- One long write at a time does so; a second one moves under the lock.
create function internal.finish_stamps() returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  n bigint := coalesce(internal.setting('tamlo.stamp_count')::bigint, 0);
  one constant interval := interval '1 microsecond';
  from_stamp timestamptz := internal.provisional_base();
  base timestamptz;
  last timestamptz;
begin
  if n = 0 then
    return;
  end if;
  if n >= 500 and pg_try_advisory_xact_lock(727160002) then
    select c.last_stamp into last from internal.stamp_clock c where c.id = 1;
    base := greatest(clock_timestamp(), last + one) + interval '20 milliseconds';
    perform internal.publish_reservation(base);
    perform internal.move_stamps(from_stamp, base, n);
    from_stamp := base;
  end if;
  perform pg_advisory_xact_lock(727160001);
  select c.last_stamp into last from internal.stamp_clock c where c.id = 1;
  if base is null or last >= base then
    base := internal.next_base(last, n);
    perform internal.move_stamps(from_stamp, base, n);
  end if;
  update internal.stamp_clock set last_stamp = base + (n - 1) * one where id = 1;
  perform set_config('tamlo.stamp_range', base::text || ',' || (base + (n - 1) * one)::text, true);
  perform set_config('tamlo.stamp_count', '0', true);
end $$;

-- The final stamps of this transaction's rows (none before finish_stamps).
create function internal.stamp_range(out lo timestamptz, out hi timestamptz)
language sql stable set search_path = ''
as $$
  select split_part(internal.setting('tamlo.stamp_range'), ',', 1)::timestamptz,
         split_part(internal.setting('tamlo.stamp_range'), ',', 2)::timestamptz
$$;

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
