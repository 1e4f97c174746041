-- Outside the stand-in's requests every stamped row takes a stamp of its own
-- from the clock row. Writing that row once per stamp piled one row version
-- per stamp onto it within a transaction, and each next stamp walked them
-- all: a bulk upsert of 20 000 rows took 26 s. Now a transaction writes the
-- clock row at its first stamp, keeps its last stamp in a transaction-local
-- setting named with its transaction id, and brings the row up to date at
-- commit. The lock is held from the first stamp to the commit as before, so
-- a stamp is still later than every stamp already visible.
CREATE OR REPLACE FUNCTION internal.next_stamp() RETURNS timestamp with time zone
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  mine text := internal.setting('tamlo.next_stamp');
  xact text := pg_current_xact_id()::text;
  last timestamptz;
  stamp timestamptz;
begin
  perform pg_advisory_xact_lock(727160001);
  if split_part(mine, ',', 1) = xact then
    stamp := greatest(clock_timestamp(), split_part(mine, ',', 2)::timestamptz + interval '1 microsecond');
  else
    select c.last_stamp into last from internal.stamp_clock c where c.id = 1;
    stamp := greatest(clock_timestamp(), last + interval '1 microsecond');
    -- Also queues the flush below for the commit.
    update internal.stamp_clock set last_stamp = stamp where id = 1;
  end if;
  perform set_config('tamlo.next_stamp', xact || ',' || stamp::text, true);
  return stamp;
end $$;

-- At commit: the clock row takes the transaction's last stamp.
CREATE FUNCTION internal.flush_stamp_clock() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  mine text := internal.setting('tamlo.next_stamp');
begin
  if split_part(mine, ',', 1) = pg_current_xact_id()::text then
    -- The update fires this once more; then the row is up to date and it stops.
    update internal.stamp_clock set last_stamp = split_part(mine, ',', 2)::timestamptz
     where id = 1 and last_stamp < split_part(mine, ',', 2)::timestamptz;
  end if;
  return null;
end $$;

REVOKE ALL ON FUNCTION internal.flush_stamp_clock() FROM PUBLIC;

CREATE CONSTRAINT TRIGGER flush_stamp_clock AFTER UPDATE ON internal.stamp_clock
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION internal.flush_stamp_clock();
