-- A bulk upsert as a hosted REST service runs it: 20 000 existing task rows
-- sent with a newer updated_at, one statement, the row rules and triggers of
-- an authenticated user, and each row stamped as it is written (no stand-in
-- request code around it). Rolled back, twice; psql prints each time.
--   source scripts/lib/throwaway_backend.sh && start_throwaway_backend build
--   psql -q "$TAMLO_TEST_DATABASE_URL" -f bench/server/hosted_upsert.sql; stop_throwaway_backend
\set rows 20000
insert into auth.users (id, email) values ('a0000000-0000-4000-8000-00000000000a', 'bench@example.org')
  on conflict do nothing;
insert into public.todos (user_id, id, parent_id, text)
  select 'a0000000-0000-4000-8000-00000000000a', 'bench-' || g, 'root', 'x' from generate_series(1, :rows) g
  on conflict do nothing;
\timing on
begin;
select set_config('request.jwt.claims', '{"role":"authenticated","sub":"a0000000-0000-4000-8000-00000000000a"}', true) \g /dev/null
set local role authenticated;
insert into public.todos (user_id, id, parent_id, text, updated_at)
  select 'a0000000-0000-4000-8000-00000000000a', 'bench-' || g, 'root', 'y', now() + interval '1 day'
    from generate_series(1, :rows) g
  on conflict (user_id, id) do update set text = excluded.text, updated_at = excluded.updated_at;
rollback;
begin;
select set_config('request.jwt.claims', '{"role":"authenticated","sub":"a0000000-0000-4000-8000-00000000000a"}', true) \g /dev/null
set local role authenticated;
insert into public.todos (user_id, id, parent_id, text, updated_at)
  select 'a0000000-0000-4000-8000-00000000000a', 'bench-' || g, 'root', 'y', now() + interval '1 day'
    from generate_series(1, :rows) g
  on conflict (user_id, id) do update set text = excluded.text, updated_at = excluded.updated_at;
rollback;
