-- One membership per person and team or shared list; invitations go only to
-- plain addresses, never to oneself, and their mails are limited per sender
-- and per recipient like the recovery mails; a declined invitation stays
-- declined. Names other people see are stored capped: a run of combining
-- marks is kept to what one drawn character keeps, the whole to the longest
-- text the app draws.

-- A plain address: one at sign, a dotted domain, nothing a mail header or a
-- list of addresses would read as more than one.
create function internal.is_plain_address(p_address text) returns boolean
language sql immutable set search_path = ''
as $$
  select p_address is not null and char_length(p_address) <= 254
     and p_address ~ '^[^@[:space:][:cntrl:]<>()\[\],;:"\\]+@[^@[:space:][:cntrl:]<>()\[\],;:"\\.]+(\.[^@[:space:][:cntrl:]<>()\[\],;:"\\.]+)+$'
$$;

-- The account of a confirmed address, if any.
create function internal.account_of(p_address text) returns text
language sql stable security definer set search_path = ''
as $$
  select u.id from auth.users u
   where lower(u.email) = p_address and u.email_confirmed_at is not null
   limit 1
$$;

-- Duplicates already stored: the row that gives most stays (accepted before
-- pending before left before declined, then the highest role or rights).
delete from internal.team_members m using (
  select x.id, row_number() over (
           partition by x.team_id, x.invited_email
           order by case x.status when 'accepted' then 0 when 'pending' then 1 when 'left' then 2 else 3 end,
                    case x.role when 'admin' then 0 when 'member' then 1 else 2 end, x.created_at, x.id) as rn
    from internal.team_members x where x.invited_email <> '') d
 where m.id = d.id and d.rn > 1;
delete from internal.team_members m using (
  select x.id, row_number() over (
           partition by x.team_id, x.user_id
           order by case x.status when 'accepted' then 0 when 'pending' then 1 when 'left' then 2 else 3 end,
                    case x.role when 'admin' then 0 when 'member' then 1 else 2 end, x.created_at, x.id) as rn
    from internal.team_members x where x.user_id is not null) d
 where m.id = d.id and d.rn > 1;
create unique index team_members_one_per_address on internal.team_members (team_id, invited_email)
  where invited_email <> '';
create unique index team_members_one_per_user on internal.team_members (team_id, user_id)
  where user_id is not null;

delete from public.shared_list_members m using (
  select x.id, row_number() over (
           partition by x.shared_list_id, x.invited_email
           order by case x.status when 'accepted' then 0 when 'pending' then 1 when 'left' then 2 else 3 end,
                    x.can_edit desc, x.can_create desc, x.can_view_details desc, x.created_at, x.id) as rn
    from public.shared_list_members x where x.invited_email <> '') d
 where m.id = d.id and d.rn > 1;
delete from public.shared_list_members m using (
  select x.id, row_number() over (
           partition by x.shared_list_id, x.member_id
           order by case x.status when 'accepted' then 0 when 'pending' then 1 when 'left' then 2 else 3 end,
                    x.can_edit desc, x.can_create desc, x.can_view_details desc, x.created_at, x.id) as rn
    from public.shared_list_members x where x.member_id is not null) d
 where m.id = d.id and d.rn > 1;
create unique index shared_list_members_one_per_address on public.shared_list_members (shared_list_id, invited_email)
  where invited_email <> '';
create unique index shared_list_members_one_per_member on public.shared_list_members (shared_list_id, member_id)
  where member_id is not null;

-- Team invitations: the address in its one form, checked, not the inviter's
-- own and not of anyone already in the team (by address or by account).
create or replace function internal.fill_team_member_user() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  account text;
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
  if exists (select 1 from internal.team_members m
              where m.team_id = new.team_id
                and ((new.invited_email <> '' and m.invited_email = new.invited_email)
                     or (account is not null and m.user_id = account))) then
    raise exception 'this person is already in the team or invited to it' using errcode = '23505';
  end if;
  return new;
end $$;

-- Shared-list invitations alike; the owner is never their own member.
create or replace function internal.normalise_shared_invitation() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  account text;
begin
  new.invited_email := lower(btrim(new.invited_email));
  account := internal.account_of(new.invited_email);
  if auth.role() = 'authenticated' then
    if not internal.is_plain_address(new.invited_email) then
      raise exception 'not an e-mail address' using errcode = '22023';
    end if;
    if account = new.owner_id
       or new.invited_email = (select lower(u.email) from auth.users u where u.id = new.owner_id) then
      raise exception 'you cannot invite yourself' using errcode = '22023';
    end if;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('shared-members:' || new.shared_list_id, 0));
  if exists (select 1 from public.shared_list_members m
              where m.shared_list_id = new.shared_list_id
                and ((new.invited_email <> '' and m.invited_email = new.invited_email)
                     or (account is not null and m.member_id = account))) then
    raise exception 'this person is already invited to this list' using errcode = '23505';
  end if;
  return new;
end $$;

-- Invitation mails sent, per sender and recipient, within the window.
create table internal.invitation_mails (
  id bigserial primary key,
  sender text not null,
  recipient text not null,
  sent_at timestamptz not null default now()
);
create index invitation_mails_sender on internal.invitation_mails (sender, sent_at);
create index invitation_mails_recipient on internal.invitation_mails (recipient, sent_at);
revoke all on internal.invitation_mails from public, anon, authenticated, service_role;

-- Counts one mail to p_recipient from the caller, or raises TM429 when the
-- sender or the recipient is over the limit (nothing counted then).
create function internal.count_invitation_mail(p_recipient text, p_window_s integer, p_per_sender integer,
                                               p_per_recipient integer) returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform pg_advisory_xact_lock(hashtextextended('invitation-sender:' || auth.uid(), 0));
  perform pg_advisory_xact_lock(hashtextextended('invitation-recipient:' || p_recipient, 0));
  delete from internal.invitation_mails r
   where (r.sender = auth.uid() or r.recipient = p_recipient)
     and r.sent_at <= now() - make_interval(secs => p_window_s);
  if (select count(*) from internal.invitation_mails r where r.sender = auth.uid()) >= p_per_sender
     or (select count(*) from internal.invitation_mails r where r.recipient = p_recipient) >= p_per_recipient then
    raise exception 'too many invitation mails; try again later' using errcode = 'TM429';
  end if;
  insert into internal.invitation_mails (sender, recipient) values (auth.uid(), p_recipient);
end $$;

-- A resent invitation opens again only one its recipient had accepted and
-- left; a declined one stays declined.
create or replace function internal.shared_invitation_mail_checked(p_member text)
returns table (invited_email text, list_title text, inviter text)
language plpgsql volatile security definer set search_path = ''
as $$
#variable_conflict use_column
begin
  update public.shared_list_members m set status = 'pending'
   where m.id = p_member and m.status = 'left'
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

drop function internal.team_invitation_mail(text);
create function internal.team_invitation_mail(p_member text, p_window_s integer, p_per_sender integer,
                                              p_per_recipient integer)
returns table (invited_email text, team_name text, inviter text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  found_row record;
begin
  perform internal.require_aal();
  select * into found_row from internal.team_invitation_mail_checked(p_member);
  if found then
    perform internal.count_invitation_mail(found_row.invited_email, p_window_s, p_per_sender, p_per_recipient);
    return query select found_row.invited_email, found_row.team_name, found_row.inviter;
  end if;
end $$;

drop function internal.shared_invitation_mail(text);
create function internal.shared_invitation_mail(p_member text, p_window_s integer, p_per_sender integer,
                                                p_per_recipient integer)
returns table (invited_email text, list_title text, inviter text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  found_row record;
begin
  perform internal.require_aal();
  select * into found_row from internal.shared_invitation_mail_checked(p_member);
  if found then
    perform internal.count_invitation_mail(found_row.invited_email, p_window_s, p_per_sender, p_per_recipient);
    return query select found_row.invited_email, found_row.list_title, found_row.inviter;
  end if;
end $$;

revoke execute on function internal.team_invitation_mail(text, integer, integer, integer),
  internal.shared_invitation_mail(text, integer, integer, integer),
  internal.count_invitation_mail(text, integer, integer, integer) from public, anon;
revoke execute on function internal.count_invitation_mail(text, integer, integer, integer) from authenticated;
grant execute on function internal.team_invitation_mail(text, integer, integer, integer),
  internal.shared_invitation_mail(text, integer, integer, integer) to authenticated, service_role;
grant execute on function internal.is_plain_address(text) to anon, authenticated, service_role;
revoke execute on function internal.account_of(text) from public, anon, authenticated;

-- Names: marks past 15 on one character go, and the whole keeps 2000 characters.
create function internal.capped_name(p_text text) returns text
language sql immutable set search_path = ''
as $$
  select left(regexp_replace(p_text,
                             '([\u0300-\u036f\u0483-\u0489\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]{15})'
                             '[\u0300-\u036f\u0483-\u0489\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]+',
                             '\1', 'g'), 2000)
$$;
grant execute on function internal.capped_name(text) to anon, authenticated, service_role;

create function internal.cap_team_name() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.name := internal.capped_name(new.name);
  return new;
end $$;
create trigger cap_team_name before insert or update of name on public.teams
  for each row execute function internal.cap_team_name();

create function internal.cap_display_name() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.display_name := internal.capped_name(new.display_name);
  return new;
end $$;
create trigger cap_display_name before insert or update of display_name on public.profiles
  for each row execute function internal.cap_display_name();

-- Titles of lists (a shared list shows its row's text to every member).
create function internal.cap_list_title() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if coalesce(new.is_list, false) and new.text is not null then
    new.text := internal.capped_name(new.text);
  end if;
  return new;
end $$;
create trigger cap_list_title before insert or update on public.todos
  for each row when (new.is_list) execute function internal.cap_list_title();
