-- A member's push carries the billable flag too, and a due time or a flag
-- set back to none (null) clears the stored one, so that what the member's
-- page shows is what lands. Rows pushed by older apps leave both out and
-- keep the stored values.

CREATE OR REPLACE FUNCTION internal.shared_row_fields() RETURNS text[]
    LANGUAGE sql IMMUTABLE
    AS $$
  select array['parent_id', 'sort_order', 'text', 'is_list', 'is_done', 'is_favorite', 'theme_index',
               'details', 'due_at', 'billable']
$$;

-- The stored row as the member may read it (details only with that right),
-- unset flags and numbers as the apps read them, so a row written without
-- them never looks changed.
CREATE OR REPLACE FUNCTION internal.shared_row_as_read(p_owner uuid, p_id text, p_details boolean) RETURNS jsonb
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select case when p_details then r else r - 'details' end
    from (select jsonb_build_object('id', t.id, 'user_id', t.user_id, 'parent_id', t.parent_id,
                                    'sort_order', coalesce(t.sort_order, 0), 'text', coalesce(t.text, ''),
                                    'is_list', coalesce(t.is_list, false), 'is_done', coalesce(t.is_done, false),
                                    'is_favorite', coalesce(t.is_favorite, false),
                                    'theme_index', coalesce(t.theme_index, 0), 'details', t.details,
                                    'due_at', t.due_at, 'billable', t.billable,
                                    'is_deleted', coalesce(t.is_deleted, false),
                                    'updated_at', t.updated_at) as r
            from public.todos t where t.user_id = p_owner and t.id = p_id) s
$$;

CREATE OR REPLACE FUNCTION public.push_shared_list_rows(p_list_id text, p_owner_id uuid, p_rows jsonb) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  max_nodes bigint := coalesce(internal.setting('tamlo.max_tree_nodes')::bigint, 20000);
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  fields text[] := internal.shared_row_fields();
  access record;
  item jsonb;
  node jsonb;
  base jsonb;
  stored jsonb;
  node_id text;
  parent text;
  parent_at integer;
  in_list text[];
  depths integer[];
  height integer;
  f text;
  stale boolean;
  written jsonb := '[]'::jsonb;
  skipped jsonb := '[]'::jsonb;
begin
  select * into access from internal.shared_list_access(p_list_id, p_owner_id);
  if access.may_view_details is null then
    raise exception 'no access to this shared list' using errcode = '42501';
  end if;
  if not (access.may_edit or access.may_create) then
    raise exception 'this shared list is read-only for you' using errcode = '42501';
  end if;
  if jsonb_typeof(p_rows) is distinct from 'array' or jsonb_array_length(p_rows) > 100 then
    raise exception 'p_rows must be an array of at most 100 rows' using errcode = '22023';
  end if;
  select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
    from internal.list_subtree(p_owner_id, p_list_id, false) w;
  if in_list is null then
    raise exception 'no such list' using errcode = '22023';
  end if;

  for item in select * from jsonb_array_elements(p_rows) loop
    node := case when jsonb_typeof(item -> 'row') = 'object' then item -> 'row' end;
    node_id := node ->> 'id';
    if node_id is null then
      raise exception 'every pushed row needs an id' using errcode = '22023';
    end if;
    base := case when jsonb_typeof(item -> 'base') = 'object' then item -> 'base' end;
    stored := internal.shared_row_as_read(p_owner_id, node_id, access.may_view_details);

    if stored is not null and not (node_id = any (in_list)) then
      skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'gone');
      continue;
    end if;
    if stored is not null and not access.may_edit then
      skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'forbidden', 'row', stored);
      continue;
    end if;
    if stored is not null then
      -- Without a base the member's row itself must match: a resent insert.
      stale := false;
      foreach f in array fields loop
        if coalesce(base, node) ? f and (f <> 'details' or access.may_view_details)
           and (coalesce(base, node) -> f) is distinct from coalesce(stored -> f, 'null'::jsonb) then
          stale := true;
        end if;
      end loop;
      if stale then
        skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'stale', 'row', stored);
        continue;
      end if;
    end if;

    if node_id = p_list_id then
      update public.todos t
         set text = coalesce(node ->> 'text', t.text),
             is_done = coalesce((node ->> 'is_done')::boolean, t.is_done),
             is_favorite = coalesce((node ->> 'is_favorite')::boolean, t.is_favorite),
             theme_index = coalesce((node ->> 'theme_index')::integer, t.theme_index),
             device_id = null
       where t.user_id = p_owner_id and t.id = node_id;
      written := written || to_jsonb(node_id);
      continue;
    end if;

    parent := node ->> 'parent_id';
    parent_at := array_position(in_list, parent);
    if parent is null or parent_at is null then
      skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'outside', 'row', stored);
      continue;
    end if;

    if stored is not null then
      if (stored ->> 'parent_id') is distinct from parent then
        if exists (select 1 from internal.list_subtree(p_owner_id, node_id, true) w where w.id = parent) then
          skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'outside', 'row', stored);
          continue;
        end if;
        select max(w.depth) into height from internal.list_subtree(p_owner_id, node_id, false) w;
        if depths[parent_at] + 1 + coalesce(height, 0) > max_depth then
          raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
        end if;
      end if;
      -- The stamp stays as stored, so the stamping trigger gives a fresh one.
      update public.todos t
         set parent_id = parent,
             sort_order = coalesce((node ->> 'sort_order')::integer, t.sort_order),
             text = coalesce(node ->> 'text', t.text),
             is_list = coalesce((node ->> 'is_list')::boolean, t.is_list),
             is_done = coalesce((node ->> 'is_done')::boolean, t.is_done),
             is_favorite = coalesce((node ->> 'is_favorite')::boolean, t.is_favorite),
             theme_index = coalesce((node ->> 'theme_index')::integer, t.theme_index),
             details = case when node ? 'details' and access.may_view_details then node ->> 'details'
                            else t.details end,
             due_at = case when node ? 'due_at' then (node ->> 'due_at')::bigint else t.due_at end,
             billable = case when node ? 'billable' then (node ->> 'billable')::boolean else t.billable end,
             device_id = null
       where t.user_id = p_owner_id and t.id = node_id;
      if (stored ->> 'parent_id') is distinct from parent then
        select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
          from internal.list_subtree(p_owner_id, p_list_id, false) w;
      end if;
    else
      if not access.may_create then
        skipped := skipped || jsonb_build_object('id', node_id, 'reason', 'forbidden');
        continue;
      end if;
      if depths[parent_at] + 1 > max_depth then
        raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
      end if;
      if array_length(in_list, 1) + 1 > max_nodes then
        raise exception 'a shared list holds at most % nodes', max_nodes using errcode = '54000';
      end if;
      insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                                is_favorite, theme_index, details, due_at, billable, is_deleted)
      values (p_owner_id, node_id, null, parent, coalesce((node ->> 'sort_order')::integer, 0),
              coalesce(node ->> 'text', ''), coalesce((node ->> 'is_list')::boolean, false),
              coalesce((node ->> 'is_done')::boolean, false), coalesce((node ->> 'is_favorite')::boolean, false),
              coalesce((node ->> 'theme_index')::integer, 0),
              case when access.may_view_details then node ->> 'details' end, (node ->> 'due_at')::bigint,
              (node ->> 'billable')::boolean, false);
      in_list := in_list || node_id;
      depths := depths || (depths[parent_at] + 1);
    end if;
    written := written || to_jsonb(node_id);
  end loop;
  return jsonb_build_object('written', written, 'skipped', skipped);
end $$;
