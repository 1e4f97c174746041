-- Members of shared lists and teams reach what their rights give, on every
-- road: a member's push keeps newer rows and never takes the list past the
-- bounds a read walks; rows the owner deleted (or that hang under a deleted
-- row) are not changed through the row rules either; the owner's rows are
-- read directly only with the right to see details (the tree procedure
-- gives titles without it); team observers read no notes.

-- As before, and: a row older than the stored one is skipped (the stamp
-- guard compares them, as for the own tree), and a push that would nest the
-- list deeper or make it larger than a read walks is refused whole.
create or replace function public.push_shared_list_nodes(p_list_id text, p_owner_id text, p_nodes jsonb)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  max_nodes bigint := coalesce(internal.setting('tamlo.max_tree_nodes')::bigint, 20000);
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  access record;
  node jsonb;
  node_id text;
  parent text;
  parent_at integer;
  in_list text[];
  depths integer[];
  stored record;
  sent_stamp timestamptz;
  height integer;
begin
  select * into access from internal.shared_list_access(p_list_id, p_owner_id);
  if access.may_view_details is null then
    raise exception 'no access to this shared list' using errcode = '42501';
  end if;
  if not (access.may_edit or access.may_create) then
    raise exception 'this shared list is read-only for you' using errcode = '42501';
  end if;
  if jsonb_typeof(p_nodes) is distinct from 'array' or jsonb_array_length(p_nodes) > 100 then
    raise exception 'p_nodes must be an array of at most 100 nodes' using errcode = '22023';
  end if;
  select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
    from internal.list_subtree(p_owner_id, p_list_id, false) w;
  if in_list is null then
    raise exception 'no such list' using errcode = '22023';
  end if;

  for node in select * from jsonb_array_elements(p_nodes) loop
    continue when jsonb_typeof(node) is distinct from 'object';
    node_id := node ->> 'id';
    parent := node ->> 'parent_id';
    continue when node_id is null or node_id = p_list_id or parent is null;
    parent_at := array_position(in_list, parent);
    continue when parent_at is null;
    sent_stamp := null;
    if jsonb_typeof(node -> 'updated_at') = 'string' then
      begin
        sent_stamp := (node ->> 'updated_at')::timestamptz;
      exception when others then
        sent_stamp := null;
      end;
    end if;
    select t.parent_id, t.updated_at into stored
      from public.todos t where t.user_id = p_owner_id and t.id = node_id;
    if found then
      continue when not access.may_edit or not (node_id = any (in_list));
      if stored.parent_id is distinct from parent then
        continue when exists (select 1 from internal.list_subtree(p_owner_id, node_id, true) w
                               where w.id = parent);
        select max(w.depth) into height from internal.list_subtree(p_owner_id, node_id, false) w;
        if depths[parent_at] + 1 + coalesce(height, 0) > max_depth then
          raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
        end if;
      end if;
      update public.todos t
         set parent_id = parent,
             sort_order = coalesce((node ->> 'sort_order')::integer, 0),
             text = node ->> 'text',
             is_list = coalesce((node ->> 'is_list')::boolean, false),
             is_done = coalesce((node ->> 'is_done')::boolean, false),
             is_favorite = coalesce((node ->> 'is_favorite')::boolean, false),
             theme_index = coalesce((node ->> 'theme_index')::integer, 0),
             details = case when node ? 'details' and access.may_view_details then node ->> 'details'
                            else t.details end,
             due_at = case when node ? 'due_at' then (node ->> 'due_at')::bigint else t.due_at end,
             is_deleted = false,
             device_id = null,
             -- The stamp trigger keeps the stored row when this one is older.
             updated_at = coalesce(sent_stamp, t.updated_at)
       where t.user_id = p_owner_id and t.id = node_id;
      if found and stored.parent_id is distinct from parent then
        -- The moved rows' depths changed: walk again.
        select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
          from internal.list_subtree(p_owner_id, p_list_id, false) w;
      end if;
    else
      continue when not access.may_create;
      if depths[parent_at] + 1 > max_depth then
        raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
      end if;
      if array_length(in_list, 1) + 1 > max_nodes then
        raise exception 'a shared list holds at most % nodes', max_nodes using errcode = '54000';
      end if;
      insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                                is_favorite, theme_index, details, due_at, is_deleted)
      values (p_owner_id, node_id, null, parent, coalesce((node ->> 'sort_order')::integer, 0), node ->> 'text',
              coalesce((node ->> 'is_list')::boolean, false), coalesce((node ->> 'is_done')::boolean, false),
              coalesce((node ->> 'is_favorite')::boolean, false),
              coalesce((node ->> 'theme_index')::integer, 0),
              case when access.may_view_details then node ->> 'details' end,
              (node ->> 'due_at')::bigint, false);
      in_list := in_list || node_id;
      depths := depths || (depths[parent_at] + 1);
    end if;
  end loop;
end $$;

-- The caller's edit right over a row of p_owner through a share, counted only
-- along live rows: the row, each row above it and the shared list itself are
-- undeleted (the push places rows only among a list's live rows too).
create function internal.shared_row_edit_right(p_owner text, p_id text) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
declare
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  lists text[];
  result boolean;
begin
  if auth.uid() is null or p_owner = auth.uid() then
    return false;
  end if;
  select array_agg(s.list_id) into lists
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where s.owner_id = p_owner and m.member_id = auth.uid() and m.status = 'accepted' and m.can_edit;
  if lists is null then
    return false;
  end if;
  with recursive chain(id, depth) as (
    select t.id, 0 from public.todos t where t.user_id = p_owner and t.id = p_id and not t.is_deleted
    union all
    select p.id, chain.depth + 1
      from chain
      join public.todos c on c.user_id = p_owner and c.id = chain.id
      join public.todos p on p.user_id = p_owner and p.id = c.parent_id and not p.is_deleted
     where chain.depth < max_depth
  ) cycle id set looped using path
  select exists (select 1 from chain where chain.id = any (lists)) into result;
  return result;
end $$;

drop policy todos_shared_update on public.todos;
create policy todos_shared_update on public.todos for update to authenticated
  using (user_id in (select s.owner_id from public.shared_lists s
                       join public.shared_list_members m on m.shared_list_id = s.id
                      where m.member_id = auth.uid() and m.status = 'accepted' and m.can_edit)
         and internal.shared_row_edit_right(user_id, id))
  with check (internal.shared_row_edit_right(user_id, id));

-- Notes are added and changed only on live tasks of a live part of the list.
drop policy todo_notes_shared_insert on public.todo_notes;
create policy todo_notes_shared_insert on public.todo_notes for insert to authenticated
  with check (not is_private and owner_team_id is null and author_id = auth.uid()
              and user_id in (select internal.owners_sharing_with_me())
              and internal.shared_row_edit_right(user_id, todo_id));
drop policy todo_notes_shared_update on public.todo_notes;
create policy todo_notes_shared_update on public.todo_notes for update to authenticated
  using (not is_private and user_id in (select internal.owners_sharing_with_me())
         and internal.shared_row_edit_right(user_id, todo_id))
  with check (not is_private and owner_team_id is null and internal.shared_row_edit_right(user_id, todo_id));

-- Without the right to see details a member reads the list only through the
-- tree procedure, which leaves the details out.
drop policy todos_shared_select on public.todos;
create policy todos_shared_select on public.todos for select to authenticated
  using (user_id in (select internal.owners_sharing_with_me())
         and coalesce((internal.shared_row_rights(user_id, id, parent_id)).may_view_details, false));

-- Observers see a team's tasks and lists, not their notes.
drop policy todo_notes_select on public.todo_notes;
create policy todo_notes_select on public.todo_notes for select to authenticated
  using (user_id = auth.uid() or (not is_private and internal.is_team_writer(owner_team_id)));

grant execute on function internal.shared_row_edit_right(text, text) to authenticated, service_role;
