-- Rights for many row images in one call, run as the subscriber: each
-- table's read rules are looked up once and applied to all of its images in
-- one query, where internal.realtime_visible looks them up and plans a query
-- per image. p_rows: [{"i": index, "t": table, "r": row image}]; answers the
-- indexes the caller may read.
create function internal.realtime_visible_rows(p_rows jsonb) returns setof integer
language plpgsql stable security invoker set search_path = ''
as $$
declare
  t text;
  rel regclass;
  permissive text;
  restrictive text;
begin
  for t in select distinct e ->> 't' from pg_catalog.jsonb_array_elements(p_rows) e loop
    rel := to_regclass('public.' || quote_ident(t));
    if rel is null or not has_table_privilege(rel, 'select') then
      continue;
    end if;
    if not (select c.relrowsecurity from pg_catalog.pg_class c where c.oid = rel)
       or (select r.rolbypassrls from pg_catalog.pg_roles r where r.rolname = current_user) then
      return query select (e ->> 'i')::integer from pg_catalog.jsonb_array_elements(p_rows) e
                    where e ->> 't' = t and pg_catalog.jsonb_typeof(e -> 'r') = 'object';
      continue;
    end if;
    select string_agg('(' || p.qual || ')', ' or ') filter (where p.permissive = 'PERMISSIVE'),
           string_agg('(' || p.qual || ')', ' and ') filter (where p.permissive = 'RESTRICTIVE')
      into permissive, restrictive
      from pg_catalog.pg_policies p
     where p.schemaname = 'public' and p.tablename = t and p.cmd in ('SELECT', 'ALL')
       and p.qual is not null
       and exists (select 1 from unnest(p.roles) g
                    where g = 'public' or pg_catalog.pg_has_role(current_user, g, 'member'));
    if permissive is null then
      continue;
    end if;
    -- The rules see only the image's columns: the image is the innermost scope.
    return query execute format(
      'select realtime_input.i from (select (e ->> ''i'')::integer as i, e -> ''r'' as image'
      '   from pg_catalog.jsonb_array_elements($1) e'
      '  where e ->> ''t'' = $2 and pg_catalog.jsonb_typeof(e -> ''r'') = ''object'') realtime_input'
      ' where (select (%s) and (%s) from pg_catalog.jsonb_populate_record(null::%s, realtime_input.image) as r)',
      permissive, coalesce(restrictive, 'true'), rel)
      using p_rows, t;
  end loop;
end $$;

grant execute on function internal.realtime_visible_rows(jsonb) to anon, authenticated, service_role;

-- One image: the same rules through the same code.
create or replace function internal.realtime_visible(p_table text, p_row jsonb) returns boolean
language sql stable security invoker set search_path = ''
as $$
  select exists (select 1 from internal.realtime_visible_rows(
                   pg_catalog.jsonb_build_array(
                     pg_catalog.jsonb_build_object('i', 0, 't', p_table, 'r', p_row))));
$$;
