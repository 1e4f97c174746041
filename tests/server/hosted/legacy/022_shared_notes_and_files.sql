-- Members of a shared list reach the owner's notes and attachments of the
-- list's tasks: with the right to see details they read them (never a
-- private note), with the edit right they add and change notes, always as
-- the owner's rows. Files stay the owner's to add and remove: storage
-- rights do not know the bucket, so a path rule would open mail files too.

-- The owners who share a list with the caller: a cheap first filter, so
-- rows of anyone else never pay for the walk up their tree.
create function internal.owners_sharing_with_me() returns setof text
language sql stable security definer set search_path = ''
as $$
  select distinct s.owner_id
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where m.member_id = auth.uid() and m.status = 'accepted'
$$;

-- The caller's rights over an undeleted task of p_owner through a share;
-- nulls when no share reaches it.
create function internal.shared_task_rights(p_owner text, p_task text,
                                            out may_view_details boolean, out may_edit boolean)
language sql stable security definer set search_path = ''
as $$
  select r.may_view_details, r.may_edit
    from public.todos t
   cross join lateral internal.shared_row_rights(t.user_id, t.id, t.parent_id) r
   where t.user_id = p_owner and t.id = p_task and not t.is_deleted
$$;

create policy todo_notes_shared_select on public.todo_notes for select to authenticated
  using (not is_private and user_id in (select internal.owners_sharing_with_me())
         and coalesce((internal.shared_task_rights(user_id, todo_id)).may_view_details, false));
create policy todo_notes_shared_insert on public.todo_notes for insert to authenticated
  with check (not is_private and owner_team_id is null and author_id = auth.uid()
              and user_id in (select internal.owners_sharing_with_me())
              and coalesce((internal.shared_task_rights(user_id, todo_id)).may_edit, false));
create policy todo_notes_shared_update on public.todo_notes for update to authenticated
  using (not is_private and user_id in (select internal.owners_sharing_with_me())
         and coalesce((internal.shared_task_rights(user_id, todo_id)).may_edit, false))
  with check (not is_private and owner_team_id is null
              and coalesce((internal.shared_task_rights(user_id, todo_id)).may_edit, false));

-- A member changes the text of the owner's note, never whose it is, where it
-- hangs, whether it is private or deleted.
create function internal.guard_shared_note_change() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('authenticated', 'anon') or internal.setting('tamlo.rewriting') = 'on'
     or old.user_id = auth.uid() then
    return new;
  end if;
  if (to_jsonb(new) - array['content', 'sealed_at', 'sort_order', 'updated_at'])
     is distinct from (to_jsonb(old) - array['content', 'sealed_at', 'sort_order', 'updated_at']) then
    raise exception 'a shared note changes only its text' using errcode = '42501';
  end if;
  return new;
end $$;

create trigger guard_shared_note_change before update on public.todo_notes
  for each row execute function internal.guard_shared_note_change();

create policy task_attachments_shared_select on public.task_attachments for select to authenticated
  using (user_id in (select internal.owners_sharing_with_me())
         and coalesce((internal.shared_task_rights(user_id, task_id)).may_view_details, false));

-- A stored file that an attachment row of a shared task names, when the file
-- lies in that owner's folder (a row cannot lend out somebody else's file).
create function internal.shared_file_readable(p_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(bool_or(r.may_view_details), false)
    from public.task_attachments a
   cross join lateral internal.shared_task_rights(a.user_id, a.task_id) r
   where auth.uid() is not null and a.storage_path = p_name
     and split_part(p_name, '/', 1) = a.user_id
     and a.user_id in (select internal.owners_sharing_with_me())
$$;

create or replace function storage.may_read(p_name text, p_owner text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select storage.may_write(p_name) or coalesce(p_owner = auth.uid(), false)
      or internal.shared_file_readable(p_name)
$$;

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
