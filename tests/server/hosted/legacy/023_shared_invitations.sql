-- What an invitee sees of a share before and after answering it: the
-- invitations still waiting for them, with the list's title and who sent
-- them (they cannot read the owner's rows yet), and, once accepted, the
-- owner's profile row, as team mates see each other's.

-- The caller's pending invitations, newest first; nothing for an anonymous
-- caller or an unconfirmed address.
create function public.get_pending_shared_invitations()
returns table (id text, list_id text, owner_id text, owner_email text, list_title text,
               can_view_details boolean, can_create boolean, can_edit boolean)
language sql stable security definer set search_path = ''
as $$
  select m.id, s.list_id, s.owner_id, coalesce(p.email, ''), coalesce(t.text, ''),
         m.can_view_details, m.can_create, m.can_edit
    from public.shared_list_members m
    join public.shared_lists s on s.id = m.shared_list_id
    left join public.profiles p on p.id = s.owner_id
    left join public.todos t on t.user_id = s.owner_id and t.id = s.list_id
   where m.status = 'pending' and auth.uid() is not null
     and (m.member_id = auth.uid()
          or (m.member_id is null and m.invited_email <> '' and m.invited_email = internal.confirmed_email()))
   order by m.created_at desc
$$;

revoke execute on function public.get_pending_shared_invitations() from public, anon;
grant execute on function public.get_pending_shared_invitations() to authenticated;

create function internal.shares_list_with_me(p_owner text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.shared_list_members m
      join public.shared_lists s on s.id = m.shared_list_id
     where s.owner_id = p_owner and m.member_id = auth.uid() and m.status = 'accepted')
$$;

create policy profiles_shared_owner_select on public.profiles for select to authenticated
  using (internal.shares_list_with_me(id));

-- Functions made after the blanket grant of 004 need their own.
grant execute on function internal.shares_list_with_me(text) to authenticated;
