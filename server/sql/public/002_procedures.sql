-- Procedures, rule helpers and trigger functions. Bodies name tables of
-- later files, so they are checked when first run.
set local check_function_bodies = false;

-- A user id read from outside text (a folder name, a filter): none when the
-- text is not one, rather than an error.
CREATE FUNCTION internal.user_id_of(p_text text) RETURNS uuid
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select case when p_text ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then p_text::uuid end
$$;

CREATE FUNCTION internal.aal_ok() RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select auth.uid() is null
      or coalesce(auth.jwt() ->> 'aal', '') = 'aal2'
      or not exists (select 1 from auth.mfa_factors f where f.user_id = auth.uid() and f.status = 'verified')
$$;

-- The account of a confirmed address, if any.
CREATE FUNCTION internal.account_of(p_address text) RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select u.id from auth.users u
   where lower(u.email) = p_address and u.email_confirmed_at is not null
   limit 1
$$;

-- The creator of a team becomes its accepted admin.
CREATE FUNCTION internal.add_team_creator() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  insert into internal.team_members (team_id, invited_email, role, status, user_id)
  values (new.id, coalesce((select p.email from public.profiles p where p.id = new.created_by), ''),
          'admin', 'accepted', new.created_by);
  return new;
end $$;

-- The owner of a live key, or none. A use stamps last_used_at; a revoked or
-- rotated-away secret finds no row, so it stops working at once.
CREATE FUNCTION internal.api_key_owner(p_key text) RETURNS uuid
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  owner uuid;
begin
  update public.api_keys k set last_used_at = now()
    from internal.api_key_secrets s
   where s.key_id = k.id and s.key_hash = internal.hash_api_secret(coalesce(p_key, ''))
     and k.revoked_at is null
  returning k.user_id into owner;
  if owner is null then
    raise exception 'invalid or revoked API key' using errcode = '42501';
  end if;
  return owner;
end $$;

CREATE FUNCTION internal.cap_display_name() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  new.display_name := internal.capped_name(new.display_name);
  return new;
end $$;

-- Titles of lists (a shared list shows its row's text to every member).
CREATE FUNCTION internal.cap_list_title() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if coalesce(new.is_list, false) and new.text is not null then
    new.text := internal.capped_name(new.text);
  end if;
  return new;
end $$;

CREATE FUNCTION internal.cap_team_name() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  new.name := internal.capped_name(new.name);
  return new;
end $$;

-- Names: marks past 15 on one character go, and the whole keeps 2000 characters.
CREATE FUNCTION internal.capped_name(p_text text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select left(regexp_replace(p_text,
                             '([\u0300-\u036f\u0483-\u0489\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]{15})'
                             '[\u0300-\u036f\u0483-\u0489\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]+',
                             '\1', 'g'), 2000)
$$;

-- Accepting by address stores the user; declining leaves the row without one.
CREATE FUNCTION internal.claim_team_invitation() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if old.user_id is null and new.user_id is null and auth.uid() is not null
     and old.invited_email <> '' and old.invited_email = internal.confirmed_email()
     and old.status = 'pending' and new.status = 'accepted' then
    new.user_id := auth.uid();
  end if;
  return new;
end $$;

-- The caller's address once it is confirmed; a token's "email" claim alone
-- would let an unconfirmed sign-up take an invitation meant for someone else.
CREATE FUNCTION internal.confirmed_email() RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select lower(u.email) from auth.users u
   where u.id = auth.uid() and u.email_confirmed_at is not null and coalesce(u.email, '') <> ''
$$;

CREATE FUNCTION internal.create_api_key_checked(p_name text) RETURNS TABLE(id text, api_key text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

-- A new account gets its profile row.
CREATE FUNCTION internal.create_profile() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  insert into public.profiles (id, email, display_name)
  values (new.id, lower(new.email),
          nullif(btrim(coalesce(new.raw_user_meta_data ->> 'display_name', '')), ''))
  on conflict (id) do nothing;
  return new;
end $$;

-- Team invitations: the address in its one form, checked, not the inviter's
-- own and not of anyone already in the team (by address or by account).
CREATE FUNCTION internal.fill_team_member_user() RETURNS trigger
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
  if exists (select 1 from internal.team_members m
              where m.team_id = new.team_id
                and ((new.invited_email <> '' and m.invited_email = new.invited_email)
                     or (account is not null and m.user_id = account))) then
    raise exception 'this person is already in the team or invited to it' using errcode = '23505';
  end if;
  return new;
end $$;

-- time_entries.owner_team_id follows the task's owning team, whatever the client sent.
CREATE FUNCTION internal.fill_time_entry_team() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  select t.owner_team_id into new.owner_team_id
    from public.todos t
   where t.id = new.task_id
     and (t.user_id = new.user_id
          or (t.owner_team_id is not null and exists (
                select 1 from internal.team_members m
                 where m.team_id = t.owner_team_id and m.user_id = new.user_id
                   and m.status = 'accepted')))
   order by (t.user_id = new.user_id) desc
   limit 1;
  return new;
end $$;

-- The last statement of every writing request. A write takes the stamp lock
-- and moves its rows to stamps after every stamp committed, then commits. A
-- long write must not hold the lock that long: it publishes stamps a little
-- ahead (others stamp below them meanwhile), moves its rows there without the
-- lock, and takes the lock only to check and commit. Should another writer
-- have found no room below and gone past, it moves once more under the lock.
-- One long write at a time does so; a second one moves under the lock.
CREATE FUNCTION internal.finish_stamps() RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  n bigint := coalesce(internal.setting('tamlo.stamp_count')::bigint, 0);
  one constant interval := interval '1 microsecond';
  from_stamp timestamptz := internal.provisional_base();
  base timestamptz;
  last timestamptz;
begin
  if n = 0 then
    return;
  end if;
  if n >= 500 and pg_try_advisory_xact_lock(727160002) then
    select c.last_stamp into last from internal.stamp_clock c where c.id = 1;
    base := greatest(clock_timestamp(), last + one) + interval '20 milliseconds';
    perform internal.publish_reservation(base);
    perform internal.move_stamps(from_stamp, base, n);
    from_stamp := base;
  end if;
  perform pg_advisory_xact_lock(727160001);
  select c.last_stamp into last from internal.stamp_clock c where c.id = 1;
  if base is null or last >= base then
    base := internal.next_base(last, n);
    perform internal.move_stamps(from_stamp, base, n);
  end if;
  update internal.stamp_clock set last_stamp = base + (n - 1) * one where id = 1;
  perform set_config('tamlo.stamp_range', base::text || ',' || (base + (n - 1) * one)::text, true);
  perform set_config('tamlo.stamp_count', '0', true);
end $$;

CREATE FUNCTION internal.get_mail_address_checked(p_id text) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  box text;
begin
  if auth.uid() is null or p_id is null then
    return null;
  end if;
  insert into internal.inbound_mailboxes (user_id) values (auth.uid()) on conflict (user_id) do nothing;
  select m.mailbox into box from internal.inbound_mailboxes m where m.user_id = auth.uid();
  if p_id = auth.uid()::text then
    return box || '@' || internal.inbound_mail_domain();
  end if;
  if exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_id) then
    return box || '+' || p_id || '@' || internal.inbound_mail_domain();
  end if;
  return null;
end $$;

CREATE FUNCTION internal.get_pending_shared_invitations_checked() RETURNS TABLE(id text, list_id text, owner_id uuid, owner_email text, list_title text, can_view_details boolean, can_create boolean, can_edit boolean)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

CREATE FUNCTION internal.get_shared_list_owners_checked() RETURNS TABLE(id uuid, email text, display_name text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select distinct p.id, coalesce(p.email, ''), coalesce(p.display_name, '')
    from public.shared_list_members m
    join public.shared_lists s on s.id = m.shared_list_id
    join public.profiles p on p.id = s.owner_id
   where auth.uid() is not null and m.member_id = auth.uid() and m.status = 'accepted'
$$;

CREATE FUNCTION internal.get_team_member_profiles_checked(p_team text) RETURNS TABLE(user_id uuid, display_name text, avatar_url text, email text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select p.id, p.display_name, p.avatar_url, p.email
    from internal.team_members m
    join public.profiles p on p.id = m.user_id
   where m.team_id = p_team and m.status = 'accepted'
     and internal.is_team_member(p_team)
   order by m.created_at
$$;

CREATE FUNCTION internal.get_user_avatar_checked(target_id uuid) RETURNS TABLE(avatar_url text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select p.avatar_url from public.profiles p
   where p.id = target_id
     and (target_id = auth.uid()
          or internal.shares_team_with(target_id)
          or exists (select 1 from public.shared_list_members m
                      where m.status = 'accepted'
                        and ((m.owner_id = auth.uid() and m.member_id = target_id)
                             or (m.member_id = auth.uid() and m.owner_id = target_id))))
$$;

-- The owner changes the rights; the invited person claims the row (member_id
-- null → self) and answers it: pending → accepted or declined, accepted → left.
CREATE FUNCTION internal.guard_shared_member_change() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

-- A member changes the text of the owner's note, never whose it is, where it
-- hangs, whether it is private or deleted.
CREATE FUNCTION internal.guard_shared_note_change() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  if current_user not in ('authenticated', 'anon') or internal.setting('tamlo.rewriting') = 'on'
     or old.user_id = auth.uid() then
    return new;
  end if;
  if (to_jsonb(new) - array['content', 'sealed_at', 'sort_order', 'updated_at'])
     is distinct from (to_jsonb(old) - array['content', 'sealed_at', 'sort_order', 'updated_at']) then
    raise exception 'a shared note changes only its text' using errcode = '42501';
  end if;
  return new;
end $$;

-- A member who writes a row only through a share renames it and sets its
-- flags and theme; moving, deleting or re-owning rows stays with the owner
-- (the tree push places new and moved rows under its own checks).
CREATE FUNCTION internal.guard_shared_todo_change() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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

-- Admins set roles and may remove a member (status left); the member alone
-- accepts or declines a pending invitation and leaves. Nobody moves a row to
-- another team, address or user.
CREATE FUNCTION internal.guard_team_member_change() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  admin boolean;
  own boolean;
begin
  if tg_op = 'UPDATE' and current_user in ('authenticated', 'anon') then
    admin := coalesce(internal.is_team_admin(old.team_id), false);
    own := coalesce(old.user_id = auth.uid()
                    or (old.user_id is null and old.invited_email <> ''
                        and old.invited_email = internal.confirmed_email()),
                    false);
    if new.id is distinct from old.id or new.team_id is distinct from old.team_id
       or new.invited_email is distinct from old.invited_email or new.created_at is distinct from old.created_at
       or new.user_id is distinct from old.user_id then
      raise exception 'a membership keeps its team, address and user' using errcode = '42501';
    end if;
    if new.role is distinct from old.role and not admin then
      raise exception 'only an admin changes roles' using errcode = '42501';
    end if;
    if new.status is distinct from old.status
       and not (own and ((old.status = 'pending' and new.status in ('accepted', 'declined'))
                         or (old.status = 'accepted' and new.status = 'left')))
       and not (admin and not own and old.status = 'accepted' and new.status = 'left') then
      raise exception 'only the invited person accepts an invitation' using errcode = '42501';
    end if;
  end if;
  if old.role = 'admin' and old.status = 'accepted'
     and (tg_op = 'DELETE' or new.role <> 'admin' or new.status <> 'accepted'
          or new.team_id <> old.team_id)
     and not internal.other_admin_exists(old.team_id, old.id) then
    raise exception 'a team needs at least one admin' using errcode = '23514';
  end if;
  if tg_op = 'DELETE' then
    return old;
  end if;
  return new;
end $$;

CREATE FUNCTION internal.hash_api_secret(p_secret text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$ select encode(sha256(convert_to(p_secret, 'UTF8')), 'hex') $$;

CREATE FUNCTION internal.inbound_mail_domain() RETURNS text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$ select coalesce(nullif(current_setting('tamlo.inbound_mail_domain', true), ''), 'in.tamlo.test') $$;

-- A plain address: one at sign, a dotted domain, nothing a mail header or a
-- list of addresses would read as more than one.
CREATE FUNCTION internal.is_plain_address(p_address text) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $_$
  select p_address is not null and char_length(p_address) <= 254
     and p_address ~ '^[^@[:space:][:cntrl:]<>()\[\],;:"\\]+@[^@[:space:][:cntrl:]<>()\[\],;:"\\.]+(\.[^@[:space:][:cntrl:]<>()\[\],;:"\\.]+)+$'
$_$;

CREATE FUNCTION internal.is_provisional(p_stamp timestamp with time zone) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$ select p_stamp < timestamptz '0002-01-01 00:00:00+00' $$;

CREATE FUNCTION internal.is_team_admin(p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select p_team is not null and internal.team_role(p_team, auth.uid()) = 'admin' $$;

CREATE FUNCTION internal.is_team_member(p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select p_team is not null and internal.team_role(p_team, auth.uid()) is not null $$;

CREATE FUNCTION internal.is_team_writer(p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select p_team is not null and internal.team_role(p_team, auth.uid()) in ('member', 'admin') $$;

-- The ids of the list's subtree with their depths, the list first.
CREATE FUNCTION internal.list_subtree(p_owner uuid, p_list text, p_with_deleted boolean) RETURNS TABLE(id text, depth integer)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  max_nodes bigint := coalesce(internal.setting('tamlo.max_tree_nodes')::bigint, 20000);
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  ids text[];
  depths integer[];
  deepest integer;
begin
  with recursive tree(id, depth) as (
    select t.id, 0 from public.todos t
     where t.user_id = p_owner and t.id = p_list and (p_with_deleted or not t.is_deleted)
    union all
    select c.id, tree.depth + 1 from public.todos c
      join tree on c.user_id = p_owner and c.parent_id = tree.id
     where (p_with_deleted or not c.is_deleted) and tree.depth <= max_depth
  ) cycle id set looped using path
  select array_agg(s.id order by s.n), array_agg(s.depth order by s.n), max(s.depth)
    into ids, depths, deepest
    from (select tree.id, tree.depth, row_number() over () as n
            from tree where not tree.looped limit max_nodes + 1) s;
  if coalesce(array_length(ids, 1), 0) > max_nodes then
    raise exception 'a shared list holds at most % nodes', max_nodes using errcode = '54000';
  end if;
  if deepest > max_depth then
    raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
  end if;
  return query select u.id, u.depth from unnest(ids, depths) as u(id, depth);
end $$;

-- Blocked senders are compared in lower case.
CREATE FUNCTION internal.lower_blocked_address() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  new.address := lower(btrim(new.address));
  return new;
end $$;

CREATE FUNCTION internal.may_read_task_row(p_user uuid, p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select p_user = auth.uid() or internal.is_team_member(p_team) $$;

-- A write of a task row: personal rows of the caller outside any team, or
-- team rows where the caller may write and whose user belongs to that team.
CREATE FUNCTION internal.may_write_task_row(p_user uuid, p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select case
    when p_team is null then p_user = auth.uid()
    else internal.is_team_writer(p_team)
         and (p_user = auth.uid() or internal.user_in_team(p_user, p_team))
  end
$$;

-- Moves this transaction's n stamps that start at p_from to start at p_to,
-- keeping their order.
CREATE FUNCTION internal.move_stamps(p_from timestamp with time zone, p_to timestamp with time zone, p_count bigint) RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $_$
declare
  t text;
begin
  perform set_config('tamlo.rewriting', 'on', true);
  foreach t in array array['todos', 'todo_trash', 'todo_notes', 'time_entries', 'templates', 'template_trash'] loop
    continue when position(',' || t || ',' in coalesce(internal.setting('tamlo.stamp_tables'), '')) = 0;
    execute format('update public.%I r set updated_at = $2 + (r.updated_at - $1)'
                   ' where r.updated_at >= $1 and r.updated_at < $1 + $3 * interval ''1 microsecond''', t)
      using p_from, p_to, p_count;
  end loop;
  perform set_config('tamlo.rewriting', 'off', true);
end $_$;

-- API keys: the secret is shown once; only its SHA-256 is kept.
CREATE FUNCTION internal.new_api_secret() RETURNS text
    LANGUAGE sql
    SET search_path TO ''
    AS $$ select 'tamlo_' || replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '') $$;

-- The first of n stamps for a write that holds the stamp lock: after every
-- stamp committed, and below a long write's published stamps while there is
-- room, so that the long write never has to move again.
CREATE FUNCTION internal.next_base(p_last timestamp with time zone, p_count bigint) RETURNS timestamp with time zone
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  one constant interval := interval '1 microsecond';
  base timestamptz := greatest(clock_timestamp(), p_last + one);
  reserved timestamptz := internal.reservation();
begin
  if reserved is not null and base + p_count * one > reserved and p_last + p_count * one < reserved then
    base := p_last + one;
  end if;
  return base;
end $$;

-- Every stamping transaction holds the lock until it commits, so a stamp is
-- always later than every stamp already visible: a reader that saw W and
-- asks for updated_at > W never misses a row committed after it looked.
CREATE FUNCTION internal.next_stamp() RETURNS timestamp with time zone
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  stamp timestamptz;
begin
  perform pg_advisory_xact_lock(727160001);
  update internal.stamp_clock
     set last_stamp = greatest(clock_timestamp(), last_stamp + interval '1 microsecond')
   where id = 1
  returning last_stamp into stamp;
  return stamp;
end $$;

-- Shared-list invitations alike; the owner is never their own member.
CREATE FUNCTION internal.normalise_shared_invitation() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  account uuid;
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

-- A non-admin changes only the status of their own row; a team keeps an admin.
CREATE FUNCTION internal.other_admin_exists(p_team text, p_member text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select not exists (select 1 from public.teams t where t.id = p_team)
      or exists (select 1 from internal.team_members m
                  where m.team_id = p_team and m.id <> p_member
                    and m.role = 'admin' and m.status = 'accepted')
$$;

-- The owners who share a list with the caller: a cheap first filter, so
-- rows of anyone else never pay for the walk up their tree.
CREATE FUNCTION internal.owners_sharing_with_me() RETURNS SETOF uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select distinct s.owner_id
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where m.member_id = auth.uid() and m.status = 'accepted'
$$;

-- Shared lists: the list's owner is the owner recorded in shared_lists, not
-- whatever owner_id a membership row claims.
CREATE FUNCTION internal.owns_shared_list(p_list text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select exists (select 1 from public.shared_lists s where s.id = p_list and s.owner_id = auth.uid())
$$;

-- Provisional stamps lie in the year 1, where no real stamp can be.
CREATE FUNCTION internal.provisional_base() RETURNS timestamp with time zone
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$ select timestamptz '0001-01-01 00:00:00+00' $$;

CREATE FUNCTION internal.provisional_stamp(p_table text) RETURNS timestamp with time zone
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  n bigint := coalesce(internal.setting('tamlo.stamp_count')::bigint, 0);
  tables text := coalesce(internal.setting('tamlo.stamp_tables'), ',');
begin
  if position(',' || p_table || ',' in tables) = 0 then
    perform set_config('tamlo.stamp_tables', tables || p_table || ',', true);
  end if;
  perform set_config('tamlo.stamp_count', (n + 1)::text, true);
  return internal.provisional_base() + n * interval '1 microsecond';
end $$;

-- A long write (a bulk upsert) publishes, while it moves its rows, the first
-- stamp it will take: as a shared advisory lock with two keys, 0x30000000 plus
-- the high part and the low part of the stamp's microseconds since 2000. Such
-- locks serve nothing else, and go away with the transaction however it ends.
CREATE FUNCTION internal.publish_reservation(p_stamp timestamp with time zone) RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  k bigint := (extract(epoch from p_stamp) * 1000000)::bigint - 946684800000000;
  low bigint := k & 4294967295;
begin
  perform pg_advisory_xact_lock_shared(((k >> 32) + 805306368)::integer,
                                       (case when low >= 2147483648 then low - 4294967296 else low end)::integer);
end $$;

CREATE FUNCTION internal.require_aal() RETURNS void
    LANGUAGE plpgsql STABLE
    SET search_path TO ''
    AS $$
begin
  if not internal.aal_ok() then
    raise exception 'a second factor is required (insufficient_aal)' using errcode = '42501';
  end if;
end $$;

-- The earliest stamp another transaction has published, if any.
CREATE FUNCTION internal.reservation() RETURNS timestamp with time zone
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select timestamptz '2000-01-01 00:00:00+00'
         + min(((l.classid::bigint - 805306368) << 32) | l.objid::bigint) * interval '1 microsecond'
    from pg_catalog.pg_locks l
   where l.locktype = 'advisory' and l.objsubid = 2 and l.pid <> pg_backend_pid()
     and l.classid::bigint between 805306368 and 805306368 + 16777215
     and l.database = (select d.oid from pg_catalog.pg_database d where d.datname = current_database())
$$;

CREATE FUNCTION internal.revoke_api_key_checked(p_id text) RETURNS void
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  update public.api_keys k set revoked_at = now()
   where k.id = p_id and k.user_id = auth.uid() and k.revoked_at is null
$$;

CREATE FUNCTION internal.rotate_api_key_checked(p_id text) RETURNS TABLE(id text, api_key text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

CREATE FUNCTION internal.setting(p_name text) RETURNS text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$ select nullif(current_setting(p_name, true), '') $$;

-- A stored file that an attachment row of a shared task names, when the file
-- lies in that owner's folder (a row cannot lend out somebody else's file).
CREATE FUNCTION internal.shared_file_readable(p_name text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce(bool_or(r.may_view_details), false)
    from public.task_attachments a
   cross join lateral internal.shared_task_rights(a.user_id, a.task_id) r
   where auth.uid() is not null and a.storage_path = p_name
     and split_part(p_name, '/', 1) = a.user_id::text
     and a.user_id in (select internal.owners_sharing_with_me())
$$;

-- Shared lists (tree read and push).
CREATE FUNCTION internal.shared_list_access(p_list_id text, p_owner_id uuid, OUT may_view_details boolean, OUT may_edit boolean, OUT may_create boolean) RETURNS record
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is null or not internal.aal_ok() then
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

CREATE FUNCTION internal.shared_list_member_of(p_list text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select exists (
    select 1 from public.shared_list_members m
     where m.shared_list_id = p_list and m.member_id = auth.uid() and m.status = 'accepted')
$$;

-- The caller's edit right over a row of p_owner through a share, counted only
-- along live rows: the row, each row above it and the shared list itself are
-- undeleted (the push places rows only among a list's live rows too).
CREATE FUNCTION internal.shared_row_edit_right(p_owner uuid, p_id text) RETURNS boolean
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  lists text[];
  result boolean;
begin
  if auth.uid() is null or p_owner = auth.uid() then
    return false;
  end if;
  select array_agg(s.list_id) into lists
    from public.shared_lists s
    join public.shared_list_members m on m.shared_list_id = s.id
   where s.owner_id = p_owner and m.member_id = auth.uid() and m.status = 'accepted' and m.can_edit;
  if lists is null then
    return false;
  end if;
  with recursive chain(id, depth) as (
    select t.id, 0 from public.todos t where t.user_id = p_owner and t.id = p_id and not t.is_deleted
    union all
    select p.id, chain.depth + 1
      from chain
      join public.todos c on c.user_id = p_owner and c.id = chain.id
      join public.todos p on p.user_id = p_owner and p.id = c.parent_id and not p.is_deleted
     where chain.depth < max_depth
  ) cycle id set looped using path
  select exists (select 1 from chain where chain.id = any (lists)) into result;
  return result;
end $$;

-- The caller's rights in a shared list of p_owner that holds a row whose own
-- id is p_id and whose parent is p_parent: the union over the lists found on
-- the way up (the row itself may be the list). No row when there is none.
CREATE FUNCTION internal.shared_row_rights(p_owner uuid, p_id text, p_parent text, OUT may_view_details boolean, OUT may_edit boolean) RETURNS record
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

-- The caller's rights over an undeleted task of p_owner through a share;
-- nulls when no share reaches it.
CREATE FUNCTION internal.shared_task_rights(p_owner uuid, p_task text, OUT may_view_details boolean, OUT may_edit boolean) RETURNS record
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select r.may_view_details, r.may_edit
    from public.todos t
   cross join lateral internal.shared_row_rights(t.user_id, t.id, t.parent_id) r
   where t.user_id = p_owner and t.id = p_task and not t.is_deleted
$$;

CREATE FUNCTION internal.shares_team_with(p_user uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select exists (
    select 1 from internal.team_members a
      join internal.team_members b on b.team_id = a.team_id
     where a.user_id = auth.uid() and a.status = 'accepted'
       and b.user_id = p_user and b.status = 'accepted')
$$;

-- The final stamps of this transaction's rows (none before finish_stamps).
CREATE FUNCTION internal.stamp_range(OUT lo timestamp with time zone, OUT hi timestamp with time zone) RETURNS record
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select split_part(internal.setting('tamlo.stamp_range'), ',', 1)::timestamptz,
         split_part(internal.setting('tamlo.stamp_range'), ',', 2)::timestamptz
$$;

CREATE FUNCTION internal.stamp_updated_at() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if internal.setting('tamlo.rewriting') = 'on' then
    return new;
  end if;
  if tg_op = 'UPDATE'
     and exists (select 1 from internal.stale_write_guard g where g.table_name = tg_table_name)
     and new.updated_at is distinct from old.updated_at
     and new.updated_at is not null and old.updated_at is not null
     -- The insert half of an upsert already stamped the row: that is no client's stamp.
     and not internal.is_provisional(new.updated_at)
     and date_trunc('milliseconds', new.updated_at) < date_trunc('milliseconds', old.updated_at) then
    -- A stale write: keep the stored row; the row is missing from the answer.
    return null;
  end if;
  if internal.setting('tamlo.stamp_at_commit') = 'on' then
    new.updated_at := internal.provisional_stamp(tg_table_name);
  else
    -- Outside a request (fixtures, maintenance): stamp now, holding the lock to the commit.
    new.updated_at := internal.next_stamp();
  end if;
  return new;
end $$;

-- profiles.mfa_enabled follows whether a verified factor exists.
CREATE FUNCTION internal.sync_mfa_enabled() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  uid uuid;
begin
  if tg_op = 'DELETE' then
    uid := old.user_id;
  else
    uid := new.user_id;
  end if;
  update public.profiles p
     set mfa_enabled = exists (select 1 from auth.mfa_factors f where f.user_id = uid and f.status = 'verified')
   where p.id = uid
     and p.mfa_enabled is distinct from
         exists (select 1 from auth.mfa_factors f where f.user_id = uid and f.status = 'verified');
  return null;
end $$;

-- Task ids are unique per user only, so the team of a task is told by the
-- user and the task together: the user's own row first (a personal task of
-- that id is personal, whatever team tasks share the id), else a team task of
-- a team the user has joined (a team mate's attachment on the creator's row).
CREATE FUNCTION internal.task_team_for(p_user uuid, p_task text) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select c.team from (
    select t.owner_team_id as team, 0 as rank
      from public.todos t where t.user_id = p_user and t.id = p_task
    union all
    select t.owner_team_id, 1
      from public.todos t
     where t.id = p_task and t.user_id <> p_user and t.owner_team_id is not null
       and internal.user_in_team(p_user, t.owner_team_id)
  ) c
  order by c.rank, c.team
  limit 1
$$;

-- Membership checks read team_members with the owner's rights, so that the
-- policies of team_members itself do not recurse.
CREATE FUNCTION internal.team_role(p_team text, p_user uuid) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select m.role from internal.team_members m
   where m.team_id = p_team and m.user_id = p_user and m.status = 'accepted'
   order by case m.role when 'admin' then 0 when 'member' then 1 else 2 end
   limit 1
$$;

-- The same rows for the team's members and admins.
CREATE FUNCTION internal.team_task_readable(p_user uuid, p_task text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select coalesce(internal.is_team_writer(internal.task_team_for(p_user, p_task)), false) $$;

CREATE FUNCTION internal.time_entry_ids_taken(p_ids text[]) RETURNS SETOF text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select e.id from public.time_entries e where e.id = any (p_ids) and e.user_id <> auth.uid() $$;

CREATE FUNCTION internal.user_in_team(p_user uuid, p_team text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$ select p_team is not null and internal.team_role(p_team, p_user) is not null $$;

-- The lists of the key's owner: what a script sees first.
CREATE FUNCTION public.api_lists(p_key text) RETURNS TABLE(id text, text text, sort_order integer)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
#variable_conflict use_column
declare
  owner uuid := internal.api_key_owner(p_key);
begin
  return query
    select t.id, t.text, t.sort_order from public.todos t
     where t.user_id = owner and coalesce(t.is_list, false)
     order by t.sort_order, t.id;
end $$;

CREATE FUNCTION public.create_api_key(p_name text) RETURNS TABLE(id text, api_key text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.create_api_key_checked(p_name);
end $$;

-- The inbound address for the caller's own id, or for one of the caller's
-- tasks (the task id after a plus sign); none for anything else.
CREATE FUNCTION public.get_mail_address(p_id text) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return internal.get_mail_address_checked(p_id);
end $$;

-- The caller's pending invitations, newest first; nothing for an anonymous
-- caller or an unconfirmed address.
CREATE FUNCTION public.get_pending_shared_invitations() RETURNS TABLE(id text, list_id text, owner_id uuid, owner_email text, list_title text, can_view_details boolean, can_create boolean, can_edit boolean)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.get_pending_shared_invitations_checked();
end $$;

-- A shared list's read-only view through its link token: the list row first,
-- then its undeleted descendants by depth. Unknown or disabled tokens give no rows.
CREATE FUNCTION public.get_shared_list_by_token(p_token text) RETURNS TABLE(id text, parent_id text, sort_order integer, text text, is_list boolean, is_done boolean, is_favorite boolean, theme_index integer, details text, due_at bigint)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  with share as (
    select s.owner_id, s.list_id, s.link_with_details
      from public.shared_lists s
     where p_token is not null and length(p_token) >= 16
       and s.link_enabled and s.link_token = p_token
  )
  select t.id, t.parent_id, t.sort_order, t.text, t.is_list, t.is_done, t.is_favorite, t.theme_index,
         case when s.link_with_details then t.details end,
         case when s.link_with_details then t.due_at end
    from share s
    cross join lateral internal.list_subtree(s.owner_id, s.list_id, false) w
    join public.todos t on t.user_id = s.owner_id and t.id = w.id
   order by w.depth, t.sort_order, t.id
$$;

-- The owners of the lists shared with the caller and accepted, each once;
-- nothing for an anonymous caller.
CREATE FUNCTION public.get_shared_list_owners() RETURNS TABLE(id uuid, email text, display_name text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.get_shared_list_owners_checked();
end $$;

-- The list's own row and its undeleted descendants, for its owner and members.
CREATE FUNCTION public.get_shared_list_tree(p_list_id text, p_owner_id uuid) RETURNS SETOF public.todos
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  with access as (
    select a.may_view_details from internal.shared_list_access(p_list_id, p_owner_id) a
     where a.may_view_details is not null
  )
  select t.user_id, t.id, t.device_id, t.parent_id, t.sort_order, t.text, t.is_list,
         t.is_done, t.is_favorite, t.theme_index, t.custom_color_top, t.custom_color_bottom,
         case when a.may_view_details then t.details end,
         t.due_at, t.global_order, t.owner_team_id, t.owner_is_explicit, t.created_by,
         t.assignee_id, t.billable, t.recurrence, t.is_deleted, t.updated_at
    from access a
    cross join lateral internal.list_subtree(p_owner_id, p_list_id, false) w
    join public.todos t on t.user_id = p_owner_id and t.id = w.id
   order by w.depth, t.sort_order, t.id
$$;

-- Only accepted members show a profile; a pending invitee is an address.
CREATE FUNCTION public.get_team_member_profiles(p_team text) RETURNS TABLE(user_id uuid, display_name text, avatar_url text, email text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.get_team_member_profiles_checked(p_team);
end $$;

-- Another user's avatar, for people who share a team or a list with them.
CREATE FUNCTION public.get_user_avatar(target_id uuid) RETURNS TABLE(avatar_url text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.get_user_avatar_checked(target_id);
end $$;

CREATE FUNCTION public.import_user_tables(p_tables jsonb, p_device text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  v_uid uuid := auth.uid();
  v_rows jsonb;
  v_counts jsonb := '{}'::jsonb;
  v_taken text[];
begin
  if v_uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if jsonb_typeof(p_tables) is distinct from 'object' then
    raise exception 'tables must be an object' using errcode = '22023';
  end if;

  v_rows := p_tables -> 'todos';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todos where user_id = v_uid;
    insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                              is_favorite, theme_index, custom_color_top, custom_color_bottom, details,
                              due_at, global_order, owner_team_id, owner_is_explicit, created_by,
                              assignee_id, billable, recurrence, is_deleted)
    select v_uid, r.id, p_device, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done,
           r.is_favorite, r.theme_index, r.custom_color_top, r.custom_color_bottom, r.details, r.due_at,
           r.global_order, r.owner_team_id, r.owner_is_explicit,
           case when r.created_by is null then null else v_uid end, r.assignee_id, r.billable,
           r.recurrence, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todos, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todos', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'todo_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todo_trash where user_id = v_uid;
    insert into public.todo_trash (user_id, id, device_id, parent_id, position, node_data, trashed_at,
                                   is_deleted)
    select v_uid, r.id, p_device, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.trashed_at, 0), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_trash', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'time_entries';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.time_entries where user_id = v_uid;
    -- The key is the id alone: an id another account holds gets a new one.
    select coalesce(array_agg(t), '{}') into v_taken
      from internal.time_entry_ids_taken(array(select x ->> 'id' from jsonb_array_elements(v_rows) x)) t;
    insert into public.time_entries (id, user_id, task_id, task_name, list_id, list_name, root_list_id,
                                     root_list_name, list_hierarchy, list_hierarchy_ids, started_at,
                                     stopped_at, paused_at, paused_seconds, duration_seconds, comment,
                                     owner_team_id, billable, is_deleted)
    select case when r.id is null or r.id = any (v_taken) then gen_random_uuid()::text else r.id end,
           v_uid, r.task_id, coalesce(r.task_name, ''), r.list_id, r.list_name, r.root_list_id,
           r.root_list_name, r.list_hierarchy, r.list_hierarchy_ids, r.started_at, r.stopped_at,
           r.paused_at, coalesce(r.paused_seconds, 0), r.duration_seconds, r.comment, r.owner_team_id,
           r.billable, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.time_entries, v_rows) r;
    v_counts := v_counts || jsonb_build_object('time_entries', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'templates';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.templates where user_id = v_uid;
    insert into public.templates (id, user_id, parent_id, sort_order, text, is_list, is_done, is_favorite,
                                  theme_index, owner_team_id, owner_is_explicit, created_by, billable,
                                  is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.sort_order, 0), r.text, r.is_list, r.is_done, r.is_favorite,
           r.theme_index, r.owner_team_id, r.owner_is_explicit,
           case when r.created_by is null then null else v_uid end, r.billable, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.templates, v_rows) r;
    v_counts := v_counts || jsonb_build_object('templates', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'template_trash';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.template_trash where user_id = v_uid;
    insert into public.template_trash (id, user_id, parent_id, position, node_data, deleted_at,
                                       owner_team_id, is_deleted)
    select r.id, v_uid, r.parent_id, coalesce(r.position, 0), coalesce(r.node_data, '{}'::jsonb),
           coalesce(r.deleted_at, 0), r.owner_team_id, coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.template_trash, v_rows) r;
    v_counts := v_counts || jsonb_build_object('template_trash', jsonb_array_length(v_rows));
  end if;

  v_rows := p_tables -> 'todo_notes';
  if jsonb_typeof(v_rows) = 'array' and jsonb_array_length(v_rows) > 0 then
    delete from public.todo_notes where user_id = v_uid;
    insert into public.todo_notes (user_id, id, todo_id, content, sealed_at, author_name, author_id,
                                   sort_order, owner_team_id, is_private, is_deleted)
    select v_uid, r.id, r.todo_id, r.content, r.sealed_at, r.author_name,
           case when r.author_id is null then null else v_uid end, coalesce(r.sort_order, 0),
           r.owner_team_id, coalesce(r.is_private, false), coalesce(r.is_deleted, false)
      from jsonb_populate_recordset(null::public.todo_notes, v_rows) r;
    v_counts := v_counts || jsonb_build_object('todo_notes', jsonb_array_length(v_rows));
  end if;

  return v_counts;
end $$;

-- As before, and: a row older than the stored one is skipped (the stamp
-- guard compares them, as for the own tree), and a push that would nest the
-- list deeper or make it larger than a read walks is refused whole.
CREATE FUNCTION public.push_shared_list_nodes(p_list_id text, p_owner_id uuid, p_nodes jsonb) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  max_nodes bigint := coalesce(internal.setting('tamlo.max_tree_nodes')::bigint, 20000);
  max_depth integer := coalesce(internal.setting('tamlo.max_tree_depth')::integer, 1000);
  access record;
  node jsonb;
  node_id text;
  parent text;
  parent_at integer;
  in_list text[];
  depths integer[];
  stored record;
  sent_stamp timestamptz;
  height integer;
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
  select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
    from internal.list_subtree(p_owner_id, p_list_id, false) w;
  if in_list is null then
    raise exception 'no such list' using errcode = '22023';
  end if;

  for node in select * from jsonb_array_elements(p_nodes) loop
    continue when jsonb_typeof(node) is distinct from 'object';
    node_id := node ->> 'id';
    parent := node ->> 'parent_id';
    continue when node_id is null or node_id = p_list_id or parent is null;
    parent_at := array_position(in_list, parent);
    continue when parent_at is null;
    sent_stamp := null;
    if jsonb_typeof(node -> 'updated_at') = 'string' then
      begin
        sent_stamp := (node ->> 'updated_at')::timestamptz;
      exception when others then
        sent_stamp := null;
      end;
    end if;
    select t.parent_id, t.updated_at into stored
      from public.todos t where t.user_id = p_owner_id and t.id = node_id;
    if found then
      continue when not access.may_edit or not (node_id = any (in_list));
      if stored.parent_id is distinct from parent then
        continue when exists (select 1 from internal.list_subtree(p_owner_id, node_id, true) w
                               where w.id = parent);
        select max(w.depth) into height from internal.list_subtree(p_owner_id, node_id, false) w;
        if depths[parent_at] + 1 + coalesce(height, 0) > max_depth then
          raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
        end if;
      end if;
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
             device_id = null,
             -- The stamp trigger keeps the stored row when this one is older.
             updated_at = coalesce(sent_stamp, t.updated_at)
       where t.user_id = p_owner_id and t.id = node_id;
      if found and stored.parent_id is distinct from parent then
        -- The moved rows' depths changed: walk again.
        select array_agg(w.id order by w.depth), array_agg(w.depth order by w.depth) into in_list, depths
          from internal.list_subtree(p_owner_id, p_list_id, false) w;
      end if;
    else
      continue when not access.may_create;
      if depths[parent_at] + 1 > max_depth then
        raise exception 'a shared list is nested at most % levels deep', max_depth using errcode = '54000';
      end if;
      if array_length(in_list, 1) + 1 > max_nodes then
        raise exception 'a shared list holds at most % nodes', max_nodes using errcode = '54000';
      end if;
      insert into public.todos (user_id, id, device_id, parent_id, sort_order, text, is_list, is_done,
                                is_favorite, theme_index, details, due_at, is_deleted)
      values (p_owner_id, node_id, null, parent, coalesce((node ->> 'sort_order')::integer, 0), node ->> 'text',
              coalesce((node ->> 'is_list')::boolean, false), coalesce((node ->> 'is_done')::boolean, false),
              coalesce((node ->> 'is_favorite')::boolean, false),
              coalesce((node ->> 'theme_index')::integer, 0),
              case when access.may_view_details then node ->> 'details' end,
              (node ->> 'due_at')::bigint, false);
      in_list := in_list || node_id;
      depths := depths || (depths[parent_at] + 1);
    end if;
  end loop;
end $$;

CREATE FUNCTION public.revoke_api_key(p_id text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  perform internal.revoke_api_key_checked(p_id);
end $$;

CREATE FUNCTION public.rotate_api_key(p_id text) RETURNS TABLE(id text, api_key text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.rotate_api_key_checked(p_id);
end $$;

-- Only names of the inline-image shape "<user>/<task>/<24 hex>_image.<ext>"
-- are public. The looser suffix test made a task file named, say,
-- "scan_image.png" readable by anyone who learned its address.
CREATE FUNCTION storage.is_public(p_bucket text, p_name text) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $_$
  select p_bucket = 'attachments' and (
       (split_part(p_name, '/', 1) <> 'teams' and split_part(p_name, '/', 2) = 'avatar'
        and split_part(p_name, '/', 3) <> '')
    or (split_part(p_name, '/', 1) = 'teams' and split_part(p_name, '/', 2) <> ''
        and split_part(p_name, '/', 3) = 'avatar' and split_part(p_name, '/', 4) <> '')
    or p_name ~ '^[^/]+/[^/]+/[0-9a-f]{24}_image\.[A-Za-z0-9]+$')
$_$;

CREATE FUNCTION storage.may_read(p_name text, p_owner uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select storage.may_write(p_name)
      or (internal.aal_ok() and (coalesce(p_owner = auth.uid(), false) or internal.shared_file_readable(p_name)))
$$;

-- Files.
CREATE FUNCTION storage.may_write(p_name text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce(auth.role() = 'service_role'
      or (auth.uid() is not null and internal.aal_ok() and position('/' in p_name) > 0 and (
            split_part(p_name, '/', 1) = auth.uid()::text
         or (split_part(p_name, '/', 1) = 'teams'
             and internal.is_team_admin(nullif(split_part(p_name, '/', 2), '')))
         or internal.is_team_writer(storage.team_of_object(p_name)))), false)
$$;

-- The team of a stored object "<user>/<task>/…": the folder's user and the
-- task its name or a row of that same user names. A row of another user
-- pointing at the object lends it to nobody.
CREATE FUNCTION storage.team_of_object(p_name text) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select k.team from (
    select internal.task_team_for(o.folder_user, o.task) as team
      from (select internal.user_id_of(split_part(p_name, '/', 1)) as folder_user, split_part(p_name, '/', 2) as task
            union all
            select a.user_id, a.task_id from public.task_attachments a
             where a.storage_path = p_name and a.user_id::text = split_part(p_name, '/', 1)
            union all
            select x.user_id, x.task_id from public.mail_attachments x
             where x.storage_path = p_name and x.user_id::text = split_part(p_name, '/', 1)
            union all
            select m.user_id, m.task_id from public.task_mails m
             where (m.html_path = p_name or m.raw_path = p_name) and m.user_id::text = split_part(p_name, '/', 1)) o
     where o.folder_user is not null
  ) k
  where k.team is not null
  limit 1
$$;
