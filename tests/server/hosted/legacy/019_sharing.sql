-- Shared lists for their members: accepted members read the owner's rows of
-- the list and, with the edit right, change their titles and flags; pushes
-- from read-only members are refused; invitations are answered only from a
-- confirmed address, and the owner mails them through the outbox.

-- The caller's rights in a shared list of p_owner that holds a row whose own
-- id is p_id and whose parent is p_parent: the union over the lists found on
-- the way up (the row itself may be the list). No row when there is none.
create function internal.shared_row_rights(p_owner text, p_id text, p_parent text,
                                           out may_view_details boolean, out may_edit boolean)
language plpgsql stable security definer set search_path = ''
as $$
declare
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  lists text[];
begin
  if auth.uid() is null or p_owner = auth.uid() then
    return;
  end if;
  select array_agg(s.list_id) into lists
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where s.owner_id = p_owner and m.member_id = auth.uid() and m.status = 'accepted';
  if lists is null then
    return;
  end if;
  with recursive chain(id, depth) as (
    select x.id, x.depth from (values (p_id, 0), (p_parent, 1)) as x(id, depth) where x.id is not null
    union all
    select t.parent_id, chain.depth + 1
      from chain join public.todos t on t.user_id = p_owner and t.id = chain.id
     where chain.depth >= 1 and chain.depth <= max_depth and t.parent_id is not null
  ) cycle id set looped using path
  select bool_or(m.can_view_details), bool_or(m.can_edit)
    into may_view_details, may_edit
    from (select distinct chain.id from chain where chain.id = any (lists)) hit
    join public.shared_lists s on s.owner_id = p_owner and s.list_id = hit.id
    join public.shared_list_members m on m.shared_list_id = s.id
   where m.member_id = auth.uid() and m.status = 'accepted';
end $$;

-- The owners who share a list with the caller come first, once per query,
-- so rows of anyone else never pay for the walk up their tree.
create policy todos_shared_select on public.todos for select to authenticated
  using (user_id in (select s.owner_id from public.shared_lists s
                       join public.shared_list_members m on m.shared_list_id = s.id
                      where m.member_id = auth.uid() and m.status = 'accepted')
         and (internal.shared_row_rights(user_id, id, parent_id)).may_view_details is not null);
create policy todos_shared_update on public.todos for update to authenticated
  using (user_id in (select s.owner_id from public.shared_lists s
                       join public.shared_list_members m on m.shared_list_id = s.id
                      where m.member_id = auth.uid() and m.status = 'accepted' and m.can_edit)
         and (internal.shared_row_rights(user_id, id, parent_id)).may_edit)
  with check ((internal.shared_row_rights(user_id, id, parent_id)).may_edit);

-- A member who writes a row only through a share renames it and sets its
-- flags and theme; moving, deleting or re-owning rows stays with the owner
-- (the tree push places new and moved rows under its own checks).
create function internal.guard_shared_todo_change() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('authenticated', 'anon') or internal.setting('tamlo.rewriting') = 'on'
     or coalesce(internal.may_write_task_row(old.user_id, old.owner_team_id), false) then
    return new;
  end if;
  if (to_jsonb(new) - array['text', 'is_done', 'is_favorite', 'theme_index', 'updated_at', 'device_id'])
     is distinct from (to_jsonb(old) - array['text', 'is_done', 'is_favorite', 'theme_index', 'updated_at',
                                            'device_id']) then
    raise exception 'a shared row changes only its title, flags and theme' using errcode = '42501';
  end if;
  return new;
end $$;

create trigger guard_shared_todo_change before update on public.todos
  for each row execute function internal.guard_shared_todo_change();

-- Invitations: the address in its one form, and answered only by the person
-- whose confirmed address it is (a token's "email" claim alone is not proof).
create function internal.normalise_shared_invitation() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.invited_email := lower(btrim(new.invited_email));
  return new;
end $$;

create trigger normalise_shared_invitation before insert on public.shared_list_members
  for each row execute function internal.normalise_shared_invitation();

drop policy shared_list_members_invitee_select on public.shared_list_members;
create policy shared_list_members_invitee_select on public.shared_list_members for select
  to authenticated
  using (member_id = auth.uid() or (invited_email <> '' and invited_email = internal.confirmed_email()));
drop policy shared_list_members_invitee_update on public.shared_list_members;
create policy shared_list_members_invitee_update on public.shared_list_members for update
  to authenticated
  using (member_id = auth.uid() or (member_id is null and invited_email <> ''
                                    and invited_email = internal.confirmed_email()))
  with check (member_id = auth.uid());

create or replace function internal.guard_shared_member_change() returns trigger
language plpgsql set search_path = ''
as $$
declare
  own boolean := coalesce(old.member_id = auth.uid()
                          or (old.member_id is null and old.invited_email <> ''
                              and old.invited_email = internal.confirmed_email()),
                          false);
  owner boolean := internal.owns_shared_list(old.shared_list_id);
begin
  if current_user not in ('authenticated', 'anon') then
    return new;
  end if;
  if new.id is distinct from old.id or new.shared_list_id is distinct from old.shared_list_id
     or new.owner_id is distinct from old.owner_id or new.invited_email is distinct from old.invited_email
     or new.created_at is distinct from old.created_at then
    raise exception 'a share keeps its list, owner and address' using errcode = '42501';
  end if;
  if not owner and (new.can_view_details is distinct from old.can_view_details
                    or new.can_create is distinct from old.can_create
                    or new.can_edit is distinct from old.can_edit) then
    raise exception 'only the list owner changes the rights of a share' using errcode = '42501';
  end if;
  if new.member_id is distinct from old.member_id
     and not (own and old.member_id is null and new.member_id is not distinct from auth.uid()) then
    raise exception 'only the invited person claims a share' using errcode = '42501';
  end if;
  if new.status is distinct from old.status
     and not (own and ((old.status = 'pending' and new.status in ('accepted', 'declined'))
                       or (old.status = 'accepted' and new.status = 'left'))) then
    raise exception 'only the invited person accepts, declines or leaves a share' using errcode = '42501';
  end if;
  return new;
end $$;

-- The invitation mail of a membership, for the owner of its list: what the
-- mail says. Sending it again re-opens a declined or left invitation. No row
-- for anyone else or an unknown id (the function answers alike for both).
create function internal.shared_invitation_mail(p_member text)
returns table (invited_email text, list_title text, inviter text)
language plpgsql volatile security definer set search_path = ''
as $$
#variable_conflict use_column
begin
  update public.shared_list_members m set status = 'pending'
   where m.id = p_member and m.status in ('declined', 'left')
     and internal.owns_shared_list(m.shared_list_id);
  return query
    select m.invited_email, coalesce(t.text, ''),
           coalesce(nullif(btrim(p.display_name), ''), p.email, '')
      from public.shared_list_members m
      join public.shared_lists s on s.id = m.shared_list_id
      left join public.todos t on t.user_id = s.owner_id and t.id = s.list_id
      left join public.profiles p on p.id = auth.uid()
     where m.id = p_member and m.status = 'pending' and m.invited_email <> ''
       and internal.owns_shared_list(m.shared_list_id);
end $$;

-- As before, and: a member without the right to create or edit is refused
-- rather than answered as if the push landed, and a row is never moved
-- under itself or its own descendants (that would cut it out of the list).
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
  select array_agg(w.id) into in_list from internal.list_subtree(p_owner_id, p_list_id, true) w;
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

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
