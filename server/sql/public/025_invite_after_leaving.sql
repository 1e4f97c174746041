-- A member who left the team (or whom an admin removed) may be invited again:
-- the left row is replaced by the new invitation instead of blocking it. A
-- pending, accepted or declined row still blocks a second invitation.
CREATE OR REPLACE FUNCTION internal.fill_team_member_user() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  account uuid;
begin
  new.invited_email := lower(btrim(new.invited_email));
  if new.status <> 'pending' then
    return new;
  end if;
  account := internal.account_of(new.invited_email);
  if auth.role() = 'authenticated' then
    if not internal.is_plain_address(new.invited_email) then
      raise exception 'not an e-mail address' using errcode = '22023';
    end if;
    if new.invited_email = internal.confirmed_email() or account = auth.uid() then
      raise exception 'you cannot invite yourself' using errcode = '22023';
    end if;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('team-members:' || new.team_id, 0));
  delete from internal.team_members m
   where m.team_id = new.team_id
     and m.status = 'left'
     and ((new.invited_email <> '' and m.invited_email = new.invited_email)
          or (account is not null and m.user_id = account));
  if exists (select 1 from internal.team_members m
              where m.team_id = new.team_id
                and ((new.invited_email <> '' and m.invited_email = new.invited_email)
                     or (account is not null and m.user_id = account))) then
    raise exception 'this person is already in the team or invited to it' using errcode = '23505';
  end if;
  return new;
end $$;
