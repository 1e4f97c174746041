-- Template changes reach the user's other devices at once: both template
-- tables join the publication realtime reads (see 003_rules.sql for the
-- setting that names it). What a subscriber receives still passes the
-- tables' read rules, so nobody hears of another user's templates.
do $$
declare
  v_publication text := coalesce(nullif(current_setting('tamlo.realtime_publication', true), ''), 'tamlo_realtime');
  v_table text;
begin
  if not exists (select 1 from pg_publication p where p.pubname = v_publication) then
    raise notice 'no publication "%": add templates and template_trash to your publication by hand', v_publication;
    return;
  end if;
  foreach v_table in array array['templates', 'template_trash'] loop
    if not exists (select 1 from pg_publication_tables p
                    where p.pubname = v_publication and p.schemaname = 'public' and p.tablename = v_table) then
      execute format('alter publication %I add table public.%I', v_publication, v_table);
    end if;
  end loop;
end $$;
