-- Templates are written row by row, each change carrying the revision it was
-- made from. A device that has not seen another device's change (a rename,
-- a deletion) gets the stored row back instead of writing over it; the app
-- then merges or keeps the newer and tells the user.
--
-- rev is made by the device that wrote the row (a random text), so the
-- device knows the revision of what it wrote without reading it back; the
-- change stamp is only final at commit.
ALTER TABLE public.templates ADD COLUMN rev text;
ALTER TABLE public.template_trash ADD COLUMN rev text;

-- The columns a change may set; the key, the owner and the stamp never.
CREATE FUNCTION internal.template_patch(p_table text, p_row jsonb, p_fields text[]) RETURNS jsonb
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select coalesce(jsonb_object_agg(k, p_row -> k), '{}'::jsonb)
    from unnest(p_fields) k
   where p_row ? k
     and k = any (case p_table
       when 'templates' then array['parent_id', 'sort_order', 'text', 'is_list', 'is_done', 'is_favorite',
                                   'theme_index', 'owner_team_id', 'owner_is_explicit', 'created_by',
                                   'billable', 'is_deleted']
       else array['parent_id', 'position', 'node_data', 'deleted_at', 'owner_team_id', 'is_deleted']
     end)
$$;

REVOKE ALL ON FUNCTION internal.template_patch(text, jsonb, text[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.template_patch(text, jsonb, text[]) TO authenticated, service_role;

-- One change of one row of templates or template_trash, under the caller's
-- rights (the table rules decide, second factor included).
--   p_row: the whole row as the device has it, with its new rev;
--   p_fields: the columns the change set (all of them for a new row);
--   p_base_rev: the revision the change was made from (null: none seen).
-- Answers {"applied": true}, or {"stale": stored row} when the stored row's
-- revision is another than the base: nothing is written then. A change sent
-- again after its answer was lost finds its own rev and is applied already.
CREATE FUNCTION public.push_template_row(p_table text, p_row jsonb, p_fields text[], p_base_rev text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  v_uid uuid := auth.uid();
  v_id text := p_row ->> 'id';
  v_user uuid;
  v_rev text := p_row ->> 'rev';
  v_patch jsonb;
  v_stored jsonb;
begin
  if v_uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if p_table is null or p_table not in ('templates', 'template_trash') then
    raise exception 'not a template table' using errcode = '22023';
  end if;
  if jsonb_typeof(p_row) is distinct from 'object' or v_id is null or v_id = ''
     or v_rev is null or v_rev = '' or p_row ->> 'user_id' is null then
    raise exception 'a row needs id, user_id and rev' using errcode = '22023';
  end if;
  v_user := (p_row ->> 'user_id')::uuid;
  v_patch := internal.template_patch(p_table, p_row, coalesce(p_fields, '{}'));

  if p_table = 'templates' then
    select to_jsonb(t) into v_stored from public.templates t
     where t.user_id = v_user and t.id = v_id for update;
  else
    select to_jsonb(t) into v_stored from public.template_trash t
     where t.user_id = v_user and t.id = v_id for update;
  end if;

  if v_stored is not null then
    if v_stored ->> 'rev' is not distinct from v_rev then
      return jsonb_build_object('applied', true);
    end if;
    if v_stored ->> 'rev' is distinct from p_base_rev then
      return jsonb_build_object('stale', v_stored);
    end if;
    if p_table = 'templates' then
      update public.templates t set
        parent_id = r.parent_id, sort_order = r.sort_order, text = r.text, is_list = r.is_list,
        is_done = r.is_done, is_favorite = r.is_favorite, theme_index = r.theme_index,
        owner_team_id = r.owner_team_id, owner_is_explicit = r.owner_is_explicit,
        created_by = r.created_by, billable = r.billable, is_deleted = r.is_deleted, rev = v_rev
        from jsonb_populate_record(null::public.templates, v_stored || v_patch) r
       where t.user_id = v_user and t.id = v_id;
    else
      update public.template_trash t set
        parent_id = r.parent_id, position = r.position, node_data = r.node_data,
        deleted_at = r.deleted_at, owner_team_id = r.owner_team_id, is_deleted = r.is_deleted, rev = v_rev
        from jsonb_populate_record(null::public.template_trash, v_stored || v_patch) r
       where t.user_id = v_user and t.id = v_id;
    end if;
    return jsonb_build_object('applied', true);
  end if;

  -- A row not there (or not the caller's to change): inserted whole, which
  -- the table rules refuse for a row the caller may not write.
  v_patch := internal.template_patch(p_table, p_row,
               array(select jsonb_object_keys(p_row)))
             || jsonb_build_object('id', v_id, 'user_id', v_user, 'rev', v_rev);
  if p_table = 'templates' then
    insert into public.templates (id, user_id, parent_id, sort_order, text, is_list, is_done, is_favorite,
                                  theme_index, owner_team_id, owner_is_explicit, created_by, billable,
                                  is_deleted, rev)
    select r.id, r.user_id, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done,
           r.is_favorite, r.theme_index, r.owner_team_id, r.owner_is_explicit, r.created_by, r.billable,
           coalesce(r.is_deleted, false), r.rev
      from jsonb_populate_record(null::public.templates, v_patch) r;
  else
    insert into public.template_trash (id, user_id, parent_id, position, node_data, deleted_at,
                                       owner_team_id, is_deleted, rev)
    select r.id, r.user_id, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.deleted_at, 0), r.owner_team_id, coalesce(r.is_deleted, false), r.rev
      from jsonb_populate_record(null::public.template_trash, v_patch) r;
  end if;
  return jsonb_build_object('applied', true);
end $$;

REVOKE ALL ON FUNCTION public.push_template_row(text, jsonb, text[], text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.push_template_row(text, jsonb, text[], text) TO authenticated, service_role;
