-- Remote procedures reachable as /rest/v1/rpc/<name>. Each is granted to the
-- roles that may call it; the checks of who may see what are inside.

-- Profiles of a team's members, for callers who belong to the team.
create function public.get_team_member_profiles(p_team text)
returns table (user_id text, display_name text, avatar_url text, email text)
language sql stable security definer set search_path = ''
as $$
  select p.id, p.display_name, p.avatar_url, p.email
    from public.team_members m
    join public.profiles p on p.id = m.user_id
   where m.team_id = p_team and m.user_id is not null
     and internal.is_team_member(p_team)
   order by m.created_at
$$;
grant execute on function public.get_team_member_profiles(text) to authenticated, service_role;

-- A shared list's read-only view through its link token: the list row first,
-- then its undeleted descendants by depth. Unknown or disabled tokens give no rows.
create function public.get_shared_list_by_token(p_token text)
returns table (id text, parent_id text, sort_order integer, text text, is_list boolean,
               is_done boolean, is_favorite boolean, theme_index integer, details text,
               due_at bigint)
language sql stable security definer set search_path = ''
as $$
  with recursive share as (
    select s.owner_id, s.list_id, s.link_with_details
      from public.shared_lists s
     where p_token is not null and length(p_token) >= 16
       and s.link_enabled and s.link_token = p_token
  ),
  tree as (
    select t.*, 0 as depth
      from public.todos t join share s on t.user_id = s.owner_id and t.id = s.list_id
     where not t.is_deleted
    union all
    select c.*, tree.depth + 1
      from public.todos c
      join tree on c.user_id = tree.user_id and c.parent_id = tree.id
     where not c.is_deleted and tree.depth < 1000
  )
  select tree.id, tree.parent_id, tree.sort_order, tree.text, tree.is_list, tree.is_done,
         tree.is_favorite, tree.theme_index,
         case when s.link_with_details then tree.details end,
         case when s.link_with_details then tree.due_at end
    from tree cross join share s
   order by tree.depth, tree.sort_order, tree.id
$$;
grant execute on function public.get_shared_list_by_token(text) to anon, authenticated, service_role;
