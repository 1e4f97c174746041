-- Copies every row of the set-aside layout into the tables of the same name,
-- each column cast to its new type (user ids from text to uuid). A user id
-- that is not one stops the upgrade with the table, column and value; the
-- transaction then leaves the database as it was.
do $$
declare
  t record;
  c record;
  v_cols text;
  v_values text;
  v_bad text;
  v_sequence text;
begin
  -- Rows move as they are: no stamps, guards or profile triggers, no key
  -- checks while tables fill in any order.
  set local session_replication_role = replica;
  for t in
    select n.nspname as sch, k.relname as tab
      from pg_catalog.pg_class k join pg_catalog.pg_namespace n on n.oid = k.relnamespace
     where k.relkind = 'r' and n.nspname in ('auth', 'internal', 'public', 'storage')
       and not (n.nspname = 'internal' and k.relname = 'schema_migrations')
       and to_regclass(format('%I.%I', 'legacy_' || n.nspname, k.relname)) is not null
     order by 1, 2
  loop
    v_cols := null;
    v_values := null;
    for c in
      select a.attname as col, pg_catalog.format_type(a.atttypid, a.atttypmod) as new_type,
             pg_catalog.format_type(o.atttypid, o.atttypmod) as old_type
        from pg_catalog.pg_attribute a
        join pg_catalog.pg_attribute o
          on o.attrelid = format('%I.%I', 'legacy_' || t.sch, t.tab)::regclass and o.attname = a.attname
         and o.attnum > 0 and not o.attisdropped
       where a.attrelid = format('%I.%I', t.sch, t.tab)::regclass and a.attnum > 0 and not a.attisdropped
         and a.attgenerated = ''
       order by a.attnum
    loop
      if c.new_type = 'uuid' and c.old_type = 'text' then
        execute format('select %I from %I.%I where %I !~* %L limit 1', c.col, 'legacy_' || t.sch, t.tab, c.col,
                       '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$')
          into v_bad;
        if v_bad is not null then
          raise exception 'cannot upgrade: %.%.% holds %, which is not a user id', t.sch, t.tab, c.col, quote_literal(v_bad)
            using errcode = '22P02';
        end if;
      end if;
      v_cols := concat_ws(', ', v_cols, quote_ident(c.col));
      v_values := concat_ws(', ', v_values, format('%I::%s', c.col, c.new_type));
    end loop;
    -- Seed rows of the new layout give way to the kept ones.
    execute format('delete from %I.%I', t.sch, t.tab);
    execute format('insert into %I.%I (%s) select %s from %I.%I', t.sch, t.tab, v_cols, v_values,
                   'legacy_' || t.sch, t.tab);
    -- Counters go on after the copied ids.
    for c in
      select a.attname as col from pg_catalog.pg_attribute a
       where a.attrelid = format('%I.%I', t.sch, t.tab)::regclass and a.attnum > 0 and not a.attisdropped
    loop
      v_sequence := pg_catalog.pg_get_serial_sequence(format('%I.%I', t.sch, t.tab), c.col);
      if v_sequence is not null then
        execute format('select setval(%L, coalesce((select max(%I) from %I.%I), 0) + 1, false)',
                       v_sequence, c.col, t.sch, t.tab);
      end if;
    end loop;
  end loop;
end $$;

drop schema legacy_public, legacy_internal, legacy_storage, legacy_auth cascade;
