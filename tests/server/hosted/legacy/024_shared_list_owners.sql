-- A member needs only the address and name of whoever shared a list with
-- them, not the owner's whole profile row (signature, settings): the row
-- policy of 023 gives way to a procedure that answers just those.

drop policy profiles_shared_owner_select on public.profiles;
drop function internal.shares_list_with_me(text);

-- The owners of the lists shared with the caller and accepted, each once;
-- nothing for an anonymous caller.
create function public.get_shared_list_owners()
returns table (id text, email text, display_name text)
language sql stable security definer set search_path = ''
as $$
  select distinct p.id, coalesce(p.email, ''), coalesce(p.display_name, '')
    from public.shared_list_members m
    join public.shared_lists s on s.id = m.shared_list_id
    join public.profiles p on p.id = s.owner_id
   where auth.uid() is not null and m.member_id = auth.uid() and m.status = 'accepted'
$$;

revoke execute on function public.get_shared_list_owners() from public, anon;
grant execute on function public.get_shared_list_owners() to authenticated;
