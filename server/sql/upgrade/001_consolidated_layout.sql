-- Brings a database of the earlier, numbered layout (at its last migration)
-- to the layout of platform/, public/ and standin/. Run once, in the same
-- transaction that records those files as applied.

-- A team task is found by its user and id together.
create or replace function internal.task_team_for(p_user text, p_task text) returns text
language sql stable security definer set search_path = ''
as $$
  select c.team from (
    select t.owner_team_id as team, 0 as rank
      from public.todos t where t.user_id = p_user and t.id = p_task
    union all
    select t.owner_team_id, 1
      from public.todos t
     where t.id = p_task and t.user_id <> p_user and t.owner_team_id is not null
       and internal.user_in_team(p_user, t.owner_team_id)
  ) c
  order by c.rank, c.team
  limit 1
$$;

-- Rows of a team task (attachments, mails) for its members and admins.
drop policy if exists task_attachments_team_select on public.task_attachments;
drop policy if exists task_mails_team_select on public.task_mails;
drop policy if exists mail_attachments_team_select on public.mail_attachments;
drop function if exists internal.team_task_readable(text);
create or replace function internal.team_task_readable(p_user text, p_task text) returns boolean
language sql stable security definer set search_path = ''
as $$ select coalesce(internal.is_team_writer(internal.task_team_for(p_user, p_task)), false) $$;
create policy task_attachments_team_select on public.task_attachments for select to authenticated
  using (internal.team_task_readable(user_id, task_id));
create policy task_mails_team_select on public.task_mails for select to authenticated
  using (internal.team_task_readable(user_id, task_id));
create policy mail_attachments_team_select on public.mail_attachments for select to authenticated
  using (internal.team_task_readable(user_id, task_id));

-- The team of a stored object "<user>/<task>/…": the folder's user and the
-- task its name or a row of that same user names. A row of another user
-- pointing at the object lends it to nobody.
create or replace function storage.team_of_object(p_name text) returns text
language sql stable security definer set search_path = ''
as $$
  select k.team from (
    select internal.task_team_for(o.folder_user, o.task) as team
      from (select split_part(p_name, '/', 1) as folder_user, split_part(p_name, '/', 2) as task
            union all
            select a.user_id, a.task_id from public.task_attachments a
             where a.storage_path = p_name and a.user_id = split_part(p_name, '/', 1)
            union all
            select x.user_id, x.task_id from public.mail_attachments x
             where x.storage_path = p_name and x.user_id = split_part(p_name, '/', 1)
            union all
            select m.user_id, m.task_id from public.task_mails m
             where (m.html_path = p_name or m.raw_path = p_name) and m.user_id = split_part(p_name, '/', 1)) o
  ) k
  where k.team is not null
  limit 1
$$;

-- The purge takes what belongs to the team's tasks by (user, task), so a
-- member's personal task sharing a team task's id keeps its files and rows.
create or replace function internal.purge_team_checked(p_team text)
returns table (bucket text, version text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_users text[];
begin
  if not coalesce(internal.is_team_admin(p_team), false) then
    raise exception 'only an admin deletes a team' using errcode = '42501';
  end if;
  select coalesce(array_agg(distinct m.user_id), '{}') into v_users
    from internal.team_members m where m.team_id = p_team and m.user_id is not null;

  return query
    delete from storage.objects o
     where left(o.name, length('teams/' || p_team || '/')) = 'teams/' || p_team || '/'
        or (split_part(o.name, '/', 1) = any (v_users) and storage.team_of_object(o.name) = p_team)
    returning o.bucket_id, o.version;

  delete from public.task_mails m where m.user_id = any (v_users) and internal.task_team_for(m.user_id, m.task_id) = p_team;
  delete from public.task_attachments a where a.user_id = any (v_users) and internal.task_team_for(a.user_id, a.task_id) = p_team;
  delete from public.time_entries e where e.owner_team_id = p_team;
  delete from public.shared_lists s where s.owner_id = any (v_users)
     and internal.task_team_for(s.owner_id, s.list_id) = p_team;
  delete from public.todo_notes n where n.owner_team_id = p_team;
  delete from public.templates t where t.owner_team_id = p_team;
  delete from public.template_trash t where t.owner_team_id = p_team;
  delete from public.todos t where t.owner_team_id = p_team;
  -- The memberships go with the team (on delete cascade).
  delete from public.teams t where t.id = p_team;
end $$;

revoke execute on function internal.purge_team_checked(text) from public, anon, authenticated;
grant execute on function internal.task_team_for(text, text), internal.team_task_readable(text, text)
  to authenticated, service_role;

-- The storage shape a hosted project has: buckets, folder names, and the
-- file rules as row rules over the objects.
create table storage.buckets (
  id text primary key,
  name text not null unique,
  public boolean not null default false,
  created_at timestamptz not null default now()
);
revoke all on storage.buckets from anon, authenticated;
insert into storage.buckets (id, name) values
  ('attachments', 'attachments'), ('mail-files', 'mail-files'), ('exports', 'exports');
alter table storage.objects add constraint objects_bucket_id_fkey foreign key (bucket_id) references storage.buckets (id);

create function storage.foldername(name text) returns text[]
language sql immutable
as $$ select (string_to_array(name, '/'))[1:greatest(cardinality(string_to_array(name, '/')) - 1, 0)] $$;
grant execute on function storage.foldername(text) to anon, authenticated, service_role;

create policy objects_select on storage.objects for select to authenticated
  using (storage.may_read(name, owner));
create policy objects_insert on storage.objects for insert to authenticated
  with check (storage.may_write(name));
create policy objects_update on storage.objects for update to authenticated
  using (storage.may_write(name)) with check (storage.may_write(name));
create policy objects_delete on storage.objects for delete to authenticated
  using (storage.may_write(name));

create publication tamlo_realtime for table public.todos, public.todo_trash, public.todo_notes, public.time_entries;
