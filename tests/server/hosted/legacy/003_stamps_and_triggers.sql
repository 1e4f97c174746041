-- Change stamps in commit order, the stale-write guard and server-filled values.

create table internal.stamp_clock (
  id integer primary key check (id = 1),
  last_stamp timestamptz not null
);
insert into internal.stamp_clock values (1, '-infinity');

-- Every stamping transaction holds the lock until it commits, so a stamp is
-- always later than every stamp already visible: a reader that saw W and
-- asks for updated_at > W never misses a row committed after it looked.
create function internal.next_stamp() returns timestamptz
language plpgsql volatile security definer set search_path = ''
as $$
declare
  stamp timestamptz;
begin
  perform pg_advisory_xact_lock(727160001);
  update internal.stamp_clock
     set last_stamp = greatest(clock_timestamp(), last_stamp + interval '1 microsecond')
   where id = 1
  returning last_stamp into stamp;
  return stamp;
end $$;

-- Tables whose upserts skip rows carrying an older stamp than the stored one.
-- The server reads this list with the catalogue.
create table internal.stale_write_guard (
  table_name text primary key
);
insert into internal.stale_write_guard values ('todos');

create function internal.stamp_updated_at() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_op = 'UPDATE'
     and exists (select 1 from internal.stale_write_guard g where g.table_name = tg_table_name)
     and new.updated_at is distinct from old.updated_at
     and new.updated_at is not null and old.updated_at is not null
     and date_trunc('milliseconds', new.updated_at) < date_trunc('milliseconds', old.updated_at) then
    -- A stale write: keep the stored row; the row is missing from the answer.
    return null;
  end if;
  new.updated_at := internal.next_stamp();
  return new;
end $$;

do $$
declare
  t text;
begin
  foreach t in array array['todos', 'todo_trash', 'todo_notes', 'time_entries', 'templates',
                           'template_trash'] loop
    execute format('create trigger stamp_updated_at before insert or update on public.%I '
                   'for each row execute function internal.stamp_updated_at()', t);
  end loop;
end $$;

-- time_entries.owner_team_id follows the task's owning team, whatever the client sent.
create function internal.fill_time_entry_team() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select t.owner_team_id into new.owner_team_id
    from public.todos t
   where t.id = new.task_id
     and (t.user_id = new.user_id
          or (t.owner_team_id is not null and exists (
                select 1 from public.team_members m
                 where m.team_id = t.owner_team_id and m.user_id = new.user_id
                   and m.status = 'accepted')))
   order by (t.user_id = new.user_id) desc
   limit 1;
  return new;
end $$;

create trigger fill_time_entry_team before insert or update on public.time_entries
  for each row execute function internal.fill_time_entry_team();

-- A new account gets its profile row.
create function internal.create_profile() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into public.profiles (id, email, display_name)
  values (new.id, lower(new.email),
          nullif(btrim(coalesce(new.raw_user_meta_data ->> 'display_name', '')), ''))
  on conflict (id) do nothing;
  return new;
end $$;

create trigger create_profile after insert on auth.users
  for each row execute function internal.create_profile();

-- The creator of a team becomes its accepted admin.
create function internal.add_team_creator() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into public.team_members (team_id, invited_email, role, status, user_id)
  values (new.id, coalesce((select p.email from public.profiles p where p.id = new.created_by), ''),
          'admin', 'accepted', new.created_by);
  return new;
end $$;

create trigger add_team_creator after insert on public.teams
  for each row execute function internal.add_team_creator();
