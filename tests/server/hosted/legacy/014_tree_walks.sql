-- Walks of a shared list's tree visit each node once (a list that is its own
-- descendant ends the walk there) and stop past a depth and a node count,
-- both settings of the connection (tamlo.max_tree_depth, tamlo.max_tree_nodes):
-- a tree larger than that is refused (54000) instead of read to the time-out.

-- The ids of the list's subtree with their depths, the list first.
create function internal.list_subtree(p_owner text, p_list text, p_with_deleted boolean)
returns table (id text, depth integer)
language plpgsql stable security definer set search_path = ''
as $$
declare
  max_nodes bigint := coalesce(internal.setting('tamlo.max_tree_nodes')::bigint, 20000);
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  ids text[];
  depths integer[];
  deepest integer;
begin
  with recursive tree(id, depth) as (
    select t.id, 0 from public.todos t
     where t.user_id = p_owner and t.id = p_list and (p_with_deleted or not t.is_deleted)
    union all
    select c.id, tree.depth + 1 from public.todos c
      join tree on c.user_id = p_owner and c.parent_id = tree.id
     where (p_with_deleted or not c.is_deleted) and tree.depth <= max_depth
  ) cycle id set looped using path
  select array_agg(s.id order by s.n), array_agg(s.depth order by s.n), max(s.depth)
    into ids, depths, deepest
    from (select tree.id, tree.depth, row_number() over () as n
            from tree where not tree.looped limit max_nodes + 1) s;
  if coalesce(array_length(ids, 1), 0) > max_nodes then
    raise exception 'a shared list holds at most % nodes', max_nodes using errcode = '54000';
  end if;
  if deepest > max_depth then
    raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
  end if;
  return query select u.id, u.depth from unnest(ids, depths) as u(id, depth);
end $$;

create or replace function public.get_shared_list_by_token(p_token text)
returns table (id text, parent_id text, sort_order integer, text text, is_list boolean,
               is_done boolean, is_favorite boolean, theme_index integer, details text,
               due_at bigint)
language sql stable security definer set search_path = ''
as $$
  with share as (
    select s.owner_id, s.list_id, s.link_with_details
      from public.shared_lists s
     where p_token is not null and length(p_token) >= 16
       and s.link_enabled and s.link_token = p_token
  )
  select t.id, t.parent_id, t.sort_order, t.text, t.is_list, t.is_done, t.is_favorite, t.theme_index,
         case when s.link_with_details then t.details end,
         case when s.link_with_details then t.due_at end
    from share s
    cross join lateral internal.list_subtree(s.owner_id, s.list_id, false) w
    join public.todos t on t.user_id = s.owner_id and t.id = w.id
   order by w.depth, t.sort_order, t.id
$$;

create or replace function public.get_shared_list_tree(p_list_id text, p_owner_id text)
returns setof public.todos
language sql stable security definer set search_path = ''
as $$
  with access as (
    select a.may_view_details from internal.shared_list_access(p_list_id, p_owner_id) a
     where a.may_view_details is not null
  )
  select t.user_id, t.id, t.device_id, t.parent_id, t.sort_order, t.text, t.is_list,
         t.is_done, t.is_favorite, t.theme_index, t.custom_color_top, t.custom_color_bottom,
         case when a.may_view_details then t.details end,
         t.due_at, t.global_order, t.owner_team_id, t.owner_is_explicit, t.created_by,
         t.assignee_id, t.billable, t.recurrence, t.is_deleted, t.updated_at
    from access a
    cross join lateral internal.list_subtree(p_owner_id, p_list_id, false) w
    join public.todos t on t.user_id = p_owner_id and t.id = w.id
   order by w.depth, t.sort_order, t.id
$$;

create or replace function public.push_shared_list_nodes(p_list_id text, p_owner_id text, p_nodes jsonb)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  access record;
  node jsonb;
  node_id text;
  parent text;
  in_list text[];
  existing boolean;
begin
  select * into access from internal.shared_list_access(p_list_id, p_owner_id);
  if access.may_view_details is null then
    raise exception 'no access to this shared list' using errcode = '42501';
  end if;
  if jsonb_typeof(p_nodes) is distinct from 'array' or jsonb_array_length(p_nodes) > 100 then
    raise exception 'p_nodes must be an array of at most 100 nodes' using errcode = '22023';
  end if;
  select array_agg(w.id) into in_list from internal.list_subtree(p_owner_id, p_list_id, true) w;
  if in_list is null then
    raise exception 'no such list' using errcode = '22023';
  end if;

  for node in select * from jsonb_array_elements(p_nodes) loop
    node_id := node ->> 'id';
    parent := node ->> 'parent_id';
    continue when node_id is null or node_id = p_list_id or parent is null or not (parent = any (in_list));
    existing := exists (select 1 from public.todos t where t.user_id = p_owner_id and t.id = node_id);
    if existing then
      continue when not access.may_edit or not (node_id = any (in_list));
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
             device_id = null
       where t.user_id = p_owner_id and t.id = node_id;
    else
      continue when not access.may_create;
      insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                                is_favorite, theme_index, details, due_at, is_deleted)
      values (p_owner_id, node_id, null, parent, coalesce((node ->> 'sort_order')::integer, 0), node ->> 'text',
              coalesce((node ->> 'is_list')::boolean, false), coalesce((node ->> 'is_done')::boolean, false),
              coalesce((node ->> 'is_favorite')::boolean, false),
              coalesce((node ->> 'theme_index')::integer, 0),
              case when access.may_view_details then node ->> 'details' end,
              (node ->> 'due_at')::bigint, false);
      in_list := in_list || node_id;
    end if;
  end loop;
end $$;

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
