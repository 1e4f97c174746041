-- Procedures of shared lists, avatars and API keys.

-- Whether the caller may see a shared list: as its owner (with details) or as
-- an accepted member (details only with can_view_details). Null = no access.
create function internal.shared_list_access(p_list_id text, p_owner_id text,
                                            out may_view_details boolean, out may_edit boolean,
                                            out may_create boolean)
language plpgsql stable security definer set search_path = ''
as $$
begin
  if auth.uid() is null then
    return;
  end if;
  if auth.uid() = p_owner_id then
    may_view_details := true;
    may_edit := true;
    may_create := true;
    return;
  end if;
  select bool_or(m.can_view_details), bool_or(m.can_edit), bool_or(m.can_create)
    into may_view_details, may_edit, may_create
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where s.owner_id = p_owner_id and s.list_id = p_list_id
     and m.member_id = auth.uid() and m.status = 'accepted';
end $$;

-- The list's own row and its undeleted descendants, for its owner and members.
create function public.get_shared_list_tree(p_list_id text, p_owner_id text)
returns setof public.todos
language sql stable security definer set search_path = ''
as $$
  with recursive access as (
    select a.may_view_details from internal.shared_list_access(p_list_id, p_owner_id) a
     where a.may_view_details is not null
  ),
  tree as (
    select t.*, 0 as depth
      from public.todos t
     where t.user_id = p_owner_id and t.id = p_list_id and not t.is_deleted
       and exists (select 1 from access)
    union all
    select c.*, tree.depth + 1
      from public.todos c
      join tree on c.user_id = p_owner_id and c.parent_id = tree.id
     where not c.is_deleted and tree.depth < 1000
  )
  select tree.user_id, tree.id, tree.device_id, tree.parent_id, tree.sort_order, tree.text, tree.is_list,
         tree.is_done, tree.is_favorite, tree.theme_index, tree.custom_color_top, tree.custom_color_bottom,
         case when (select bool_or(a.may_view_details) from access a) then tree.details end,
         tree.due_at, tree.global_order, tree.owner_team_id, tree.owner_is_explicit, tree.created_by,
         tree.assignee_id, tree.billable, tree.recurrence, tree.is_deleted, tree.updated_at
    from tree
   order by tree.depth, tree.sort_order, tree.id
$$;
grant execute on function public.get_shared_list_tree(text, text) to authenticated, service_role;

-- Writes nodes into a shared list for its owner and members with rights:
-- updates need can_edit, new nodes can_create. Only nodes under the list are
-- taken; rows stay the owner's and are never moved in from elsewhere.
create function public.push_shared_list_nodes(p_list_id text, p_owner_id text, p_nodes jsonb)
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
  with recursive tree as (
    select t.id, 0 as depth from public.todos t where t.user_id = p_owner_id and t.id = p_list_id
    union all
    select c.id, tree.depth + 1 from public.todos c
      join tree on c.user_id = p_owner_id and c.parent_id = tree.id
     where tree.depth < 1000
  )
  select array_agg(tree.id) into in_list from tree;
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
grant execute on function public.push_shared_list_nodes(text, text, jsonb) to authenticated, service_role;

-- Another user's avatar, for people who share a team or a list with them.
create function public.get_user_avatar(target_id text)
returns table (avatar_url text)
language sql stable security definer set search_path = ''
as $$
  select p.avatar_url from public.profiles p
   where p.id = target_id
     and (target_id = auth.uid()
          or internal.shares_team_with(target_id)
          or exists (select 1 from public.shared_list_members m
                      where m.status = 'accepted'
                        and ((m.owner_id = auth.uid() and m.member_id = target_id)
                             or (m.member_id = auth.uid() and m.owner_id = target_id))))
$$;
grant execute on function public.get_user_avatar(text) to authenticated, service_role;

-- API keys: the secret is shown once; only its SHA-256 is kept.
create function internal.new_api_secret() returns text
language sql volatile set search_path = ''
as $$ select 'tamlo_' || replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '') $$;

create function internal.hash_api_secret(p_secret text) returns text
language sql immutable set search_path = ''
as $$ select encode(sha256(convert_to(p_secret, 'UTF8')), 'hex') $$;

create function public.create_api_key(p_name text)
returns table (id text, api_key text)
language plpgsql volatile security definer set search_path = ''
as $$
#variable_conflict use_column
declare
  key_name text := btrim(coalesce(p_name, ''));
  secret text := internal.new_api_secret();
  new_id text;
begin
  if auth.uid() is null then
    raise exception 'sign in first' using errcode = '42501';
  end if;
  if key_name = '' or char_length(key_name) > 60 then
    raise exception 'a key name has 1 to 60 characters' using errcode = '22023';
  end if;
  insert into public.api_keys as k (user_id, name, prefix)
  values (auth.uid(), key_name, left(secret, 14))
  returning k.id into new_id;
  insert into internal.api_key_secrets (key_id, key_hash) values (new_id, internal.hash_api_secret(secret));
  return query select new_id, secret;
end $$;

create function public.rotate_api_key(p_id text)
returns table (id text, api_key text)
language plpgsql volatile security definer set search_path = ''
as $$
#variable_conflict use_column
declare
  secret text := internal.new_api_secret();
begin
  update public.api_keys k set prefix = left(secret, 14), last_used_at = null
   where k.id = p_id and k.user_id = auth.uid() and k.revoked_at is null;
  if not found then
    raise exception 'no such key' using errcode = '22023';
  end if;
  update internal.api_key_secrets s set key_hash = internal.hash_api_secret(secret) where s.key_id = p_id;
  return query select p_id, secret;
end $$;

create function public.revoke_api_key(p_id text)
returns void
language sql volatile security definer set search_path = ''
as $$
  update public.api_keys k set revoked_at = now()
   where k.id = p_id and k.user_id = auth.uid() and k.revoked_at is null
$$;

grant execute on function public.create_api_key(text), public.rotate_api_key(text), public.revoke_api_key(text)
  to authenticated, service_role;
grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
