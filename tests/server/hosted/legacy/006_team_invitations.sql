-- Team memberships name their user: filled from the account whose confirmed
-- address was invited, when the invitation is made or when it is answered.

create function internal.fill_team_member_user() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  new.invited_email := lower(btrim(new.invited_email));
  if new.user_id is null and new.invited_email <> '' then
    select u.id into new.user_id
      from auth.users u
     where lower(u.email) = new.invited_email and u.email_confirmed_at is not null
     limit 1;
  end if;
  return new;
end $$;

create trigger fill_team_member_user before insert on public.team_members
  for each row execute function internal.fill_team_member_user();

-- The invitee answering by address takes the row as theirs.
create function internal.claim_team_invitation() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if old.user_id is null and new.user_id is null and auth.uid() is not null
     and old.invited_email <> '' and old.invited_email = auth.email()
     and new.status is distinct from old.status then
    new.user_id := auth.uid();
  end if;
  return new;
end $$;

-- Runs after guard_team_member_change (trigger names fire in order).
create trigger h_claim_team_invitation before update on public.team_members
  for each row execute function internal.claim_team_invitation();

grant execute on all functions in schema internal to anon, authenticated, service_role;
revoke execute on function internal.next_stamp() from anon, authenticated;
