-- A member's push places rows only among the list's live rows: a row the
-- owner deleted (or one under a deleted sub-list) stays deleted, where a page
-- opened before the deletion would otherwise bring it back with its next push.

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
  if not (access.may_edit or access.may_create) then
    raise exception 'this shared list is read-only for you' using errcode = '42501';
  end if;
  if jsonb_typeof(p_nodes) is distinct from 'array' or jsonb_array_length(p_nodes) > 100 then
    raise exception 'p_nodes must be an array of at most 100 nodes' using errcode = '22023';
  end if;
  select array_agg(w.id) into in_list from internal.list_subtree(p_owner_id, p_list_id, false) w;
  if in_list is null then
    raise exception 'no such list' using errcode = '22023';
  end if;

  for node in select * from jsonb_array_elements(p_nodes) loop
    continue when jsonb_typeof(node) is distinct from 'object';
    node_id := node ->> 'id';
    parent := node ->> 'parent_id';
    continue when node_id is null or node_id = p_list_id or parent is null or not (parent = any (in_list));
    existing := exists (select 1 from public.todos t where t.user_id = p_owner_id and t.id = node_id);
    if existing then
      continue when not access.may_edit or not (node_id = any (in_list));
      continue when exists (select 1 from internal.list_subtree(p_owner_id, node_id, true) w
                             where w.id = parent);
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
