-- The stand-in's internal procedures: accounts and sessions, the realtime
-- change log, storage bookkeeping and what its server functions call.
set local check_function_bodies = false;

CREATE FUNCTION internal.auth_challenge(p_user uuid, p_session text, p_factor text, p_valid_s integer) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  c auth.mfa_challenges;
begin
  if not exists (select 1 from auth.sessions s where s.id = p_session and s.user_id = p_user) then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  if not exists (select 1 from auth.mfa_factors f where f.id = p_factor and f.user_id = p_user) then
    return jsonb_build_object('status', 'factor_not_found');
  end if;
  delete from auth.mfa_challenges where factor_id = p_factor and expires_at < now();
  insert into auth.mfa_challenges (factor_id, expires_at)
  values (p_factor, now() + make_interval(secs => p_valid_s)) returning * into c;
  return jsonb_build_object('status', 'ok', 'id', c.id, 'expires_at', extract(epoch from c.expires_at)::bigint);
end $$;

-- A new unverified TOTP factor. Unverified factors older than a day go; an
-- unverified factor of the same name is replaced (an abandoned set-up); a
-- verified one of the same name is a conflict. With a verified factor a new
-- one needs an aal2 session.
CREATE FUNCTION internal.auth_enroll_factor(p_user uuid, p_session text, p_id text, p_name text, p_secret text, p_max integer) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  s auth.sessions;
  f auth.mfa_factors;
begin
  perform 1 from auth.users where id = p_user for update;
  select * into s from auth.sessions where id = p_session and user_id = p_user;
  if not found then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  delete from auth.mfa_factors
   where user_id = p_user and status = 'unverified'
     and (created_at < now() - interval '1 day' or friendly_name is not distinct from p_name);
  if exists (select 1 from auth.mfa_factors x where x.user_id = p_user and x.status = 'verified') then
    if s.aal <> 'aal2' then
      return jsonb_build_object('status', 'insufficient_aal');
    end if;
    if exists (select 1 from auth.mfa_factors x where x.user_id = p_user and x.friendly_name = p_name) then
      return jsonb_build_object('status', 'name_conflict');
    end if;
  end if;
  if (select count(*) from auth.mfa_factors x where x.user_id = p_user) >= p_max then
    return jsonb_build_object('status', 'too_many');
  end if;
  insert into auth.mfa_factors (id, user_id, friendly_name, secret)
  values (p_id, p_user, p_name, p_secret) returning * into f;
  return jsonb_build_object('status', 'ok', 'id', f.id, 'friendly_name', f.friendly_name);
end $$;

-- The caller's grants, newest first, in the published list form.
CREATE FUNCTION internal.auth_grants_json(p_user uuid) RETURNS jsonb
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select coalesce(jsonb_agg(jsonb_build_object(
           'client', jsonb_build_object('id', g.client_id, 'name', g.client_name, 'uri', g.client_uri,
                                        'logo_uri', g.logo_uri),
           'scopes', to_jsonb(g.scopes),
           'granted_at', internal.ts_text(g.granted_at)) order by g.granted_at desc, g.client_id), '[]'::jsonb)
  from auth.oauth_grants g where g.user_id = p_user
$$;

-- A fresh link of `p_kind` for the address, replacing older ones of that kind.
-- Answers whether a mail should go out: signup links only for unconfirmed
-- accounts, recovery links for any account. Unknown addresses answer false and
-- the caller answers them the same way, so nobody learns who has an account.
CREATE FUNCTION internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer) RETURNS boolean
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  u auth.users;
begin
  select * into u from auth.users where email = p_email for update;
  if not found or (p_kind = 'signup' and u.email_confirmed_at is not null) then
    return false;
  end if;
  delete from auth.one_time_tokens where user_id = u.id and kind = p_kind;
  insert into auth.one_time_tokens (token_hash, user_id, kind, expires_at)
  values (p_link_hash, u.id, p_kind, now() + make_interval(secs => p_valid_s));
  if p_kind = 'signup' then
    update auth.users set confirmation_sent_at = now() where id = u.id;
  end if;
  return true;
end $$;

-- One use per refresh token; a revoked one coming back ends its session. The
-- session keeps its assurance level.
CREATE FUNCTION internal.auth_refresh(p_old_hash text, p_new_hash text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  t auth.refresh_tokens;
begin
  select * into t from auth.refresh_tokens where token_hash = p_old_hash for update;
  if not found then
    return jsonb_build_object('status', 'not_found');
  end if;
  if t.revoked then
    delete from auth.sessions where id = t.session_id;
    return jsonb_build_object('status', 'reused');
  end if;
  update auth.refresh_tokens set revoked = true where id = t.id;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_new_hash, t.session_id, t.user_id);
  update auth.sessions set refreshed_at = now() where id = t.session_id;
  return jsonb_build_object('status', 'ok') || internal.auth_session_json(t.session_id);
end $$;

-- 'limited' (nothing recorded or sent), 'mail' (a fresh link to mail) or
-- 'none' (no mail for this address); see internal.auth_issue_link.
CREATE FUNCTION internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer, p_client text, p_window_s integer, p_per_address integer, p_per_client integer) RETURNS text
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  -- Always the client first, then the address: no two requests wait on each other in turn.
  perform pg_advisory_xact_lock(hashtextextended('link-mail-client:' || p_client, 0));
  perform pg_advisory_xact_lock(hashtextextended('link-mail:' || p_email, 0));
  delete from auth.link_mail_requests r
   where (r.email = p_email or r.client = p_client)
     and r.requested_at <= now() - make_interval(secs => p_window_s);
  if (select count(*) from auth.link_mail_requests r where r.email = p_email) >= p_per_address
     or (select count(*) from auth.link_mail_requests r where r.client = p_client) >= p_per_client then
    return 'limited';
  end if;
  insert into auth.link_mail_requests (email, client) values (p_email, p_client);
  return case when internal.auth_issue_link(p_email, p_kind, p_link_hash, p_valid_s) then 'mail' else 'none' end;
end $$;

-- {session_id, aal, amr: [{method, timestamp}] newest first, user}.
CREATE FUNCTION internal.auth_session_json(p_session text) RETURNS jsonb
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select jsonb_build_object(
    'session_id', s.id, 'aal', s.aal,
    'amr', (select jsonb_agg(jsonb_build_object('method', m.method, 'timestamp', m.ts)
                             order by m.ts desc, m.later desc, m.method)
              from (select s.amr_method as method, extract(epoch from s.created_at)::bigint as ts, 0 as later
                    union all
                    select sm.method, extract(epoch from sm.created_at)::bigint, 1
                      from auth.session_methods sm where sm.session_id = s.id) m),
    'user', internal.auth_user_json(s.user_id))
  from auth.sessions s where s.id = p_session
$$;

-- Records the attempt unless the address is over its limit; answers the
-- stored hash (or none) so the caller can check the password.
CREATE FUNCTION internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer) RETURNS TABLE(allowed boolean, user_id uuid, password_hash text, confirmed boolean)
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  n bigint;
begin
  perform pg_advisory_xact_lock(hashtextextended('sign-in:' || p_email, 0));
  delete from auth.sign_in_attempts a where a.email = p_email
    and a.attempted_at <= now() - make_interval(secs => p_window_s);
  select count(*) into n from auth.sign_in_attempts a where a.email = p_email;
  if n >= p_limit then
    return query select false, null::uuid, null::text, false;
    return;
  end if;
  insert into auth.sign_in_attempts (email) values (p_email);
  return query
    select true, u.id, u.encrypted_password, u.email_confirmed_at is not null
    from (select 1) one left join auth.users u on u.email = p_email;
end $$;

CREATE FUNCTION internal.auth_sign_in_clear(p_email text) RETURNS void
    LANGUAGE sql
    SET search_path TO ''
    AS $$ delete from auth.sign_in_attempts where email = p_email $$;

-- Null when the address is taken. p_refresh_hash given = confirmed at once with a session.
CREATE FUNCTION internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb, p_link_hash text, p_refresh_hash text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  uid uuid;
  confirmed boolean := p_refresh_hash is not null;
begin
  insert into auth.users (email, encrypted_password, raw_user_meta_data, email_confirmed_at, confirmation_sent_at)
  values (p_email, p_password_hash, p_meta, case when confirmed then now() end,
          case when confirmed then null else now() end)
  on conflict (email) do nothing
  returning id into uid;
  if uid is null then
    return null;
  end if;
  if confirmed then
    return internal.auth_start_session(uid, p_refresh_hash, 'password');
  end if;
  insert into auth.one_time_tokens (token_hash, user_id, kind, expires_at)
  values (p_link_hash, uid, 'signup', now() + interval '24 hours');
  return jsonb_build_object('user', internal.auth_user_json(uid));
end $$;

-- A new session with its first refresh token; answers {session_id, created_at, amr_method, user}.
CREATE FUNCTION internal.auth_start_session(p_user uuid, p_refresh_hash text, p_method text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  s auth.sessions;
begin
  insert into auth.sessions (user_id, amr_method) values (p_user, p_method) returning * into s;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, s.id, p_user);
  update auth.users set last_sign_in_at = now() where id = p_user;
  return internal.auth_session_json(s.id);
end $$;

-- Removing a verified factor needs an aal2 session.
CREATE FUNCTION internal.auth_unenroll(p_user uuid, p_session text, p_factor text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  s auth.sessions;
  f auth.mfa_factors;
begin
  select * into s from auth.sessions where id = p_session and user_id = p_user;
  if not found then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  select * into f from auth.mfa_factors where id = p_factor and user_id = p_user for update;
  if not found then
    return jsonb_build_object('status', 'factor_not_found');
  end if;
  if f.status = 'verified' and s.aal <> 'aal2' then
    return jsonb_build_object('status', 'insufficient_aal');
  end if;
  delete from auth.mfa_factors where id = p_factor;
  return jsonb_build_object('status', 'ok', 'id', f.id);
end $$;

-- Password and metadata change. A new password ends every other session of the
-- user. With a verified factor a password change needs an aal2 session or one
-- opened from a mailed link (the reset path of the app); a password alone must
-- not be enough to take the account over.
CREATE FUNCTION internal.auth_update_user(p_user uuid, p_session text, p_password_hash text, p_meta jsonb) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  s auth.sessions;
  k text;
begin
  select * into s from auth.sessions where id = p_session and user_id = p_user;
  if not found then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  if p_password_hash is not null and s.aal <> 'aal2' and s.amr_method not in ('recovery', 'otp')
     and exists (select 1 from auth.mfa_factors f where f.user_id = p_user and f.status = 'verified') then
    return jsonb_build_object('status', 'insufficient_aal');
  end if;
  if p_meta is not null then
    -- Top-level keys are merged; a null value removes its key.
    update auth.users set raw_user_meta_data = raw_user_meta_data || p_meta, updated_at = now() where id = p_user;
    for k in select key from jsonb_each(p_meta) where value = 'null'::jsonb loop
      update auth.users set raw_user_meta_data = raw_user_meta_data - k where id = p_user;
    end loop;
  end if;
  if p_password_hash is not null then
    update auth.users set encrypted_password = p_password_hash, updated_at = now() where id = p_user;
    delete from auth.sessions where user_id = p_user and id <> p_session;
    delete from auth.one_time_tokens where user_id = p_user and kind = 'recovery';
  end if;
  return jsonb_build_object('status', 'ok', 'user', internal.auth_user_json(p_user));
end $$;

-- The user object of the published protocol, now with its factors.
CREATE FUNCTION internal.auth_user_json(p_user uuid) RETURNS jsonb
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select jsonb_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, 'phone', '',
    'email_confirmed_at', internal.ts_text(u.email_confirmed_at),
    'confirmed_at', internal.ts_text(u.email_confirmed_at),
    'confirmation_sent_at', internal.ts_text(u.confirmation_sent_at),
    'last_sign_in_at', internal.ts_text(u.last_sign_in_at),
    'app_metadata', jsonb_build_object('provider', 'email', 'providers', jsonb_build_array('email')),
    'user_metadata', u.raw_user_meta_data, 'identities', '[]'::jsonb,
    'factors', coalesce((
      select jsonb_agg(jsonb_build_object(
               'id', f.id, 'friendly_name', f.friendly_name, 'factor_type', f.factor_type,
               'status', f.status, 'created_at', internal.ts_text(f.created_at),
               'updated_at', internal.ts_text(f.updated_at)) order by f.created_at, f.id)
      from auth.mfa_factors f where f.user_id = u.id), '[]'::jsonb),
    'created_at', internal.ts_text(u.created_at), 'updated_at', internal.ts_text(u.updated_at),
    'is_anonymous', false)
  from auth.users u where u.id = p_user
$$;

-- Uses a link token once; answers {status} and, when ok, a new session whose
-- method names the link (otp for a confirmation, recovery for a reset).
CREATE FUNCTION internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  o auth.one_time_tokens;
begin
  delete from auth.one_time_tokens where token_hash = p_link_hash and kind = p_kind returning * into o;
  if not found or o.expires_at < now() then
    return jsonb_build_object('status', 'invalid');
  end if;
  -- Opening either link proves the mailbox.
  update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
    where id = o.user_id;
  return jsonb_build_object('status', 'ok') ||
         internal.auth_start_session(o.user_id, p_refresh_hash, case p_kind when 'recovery' then 'recovery' else 'otp' end);
end $$;

-- Records a code check unless the factor is over its limit; answers what the
-- caller needs to compare the code.
CREATE FUNCTION internal.auth_verify_begin(p_user uuid, p_session text, p_factor text, p_challenge text, p_window_s integer, p_limit integer) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  f auth.mfa_factors;
  c auth.mfa_challenges;
  n bigint;
begin
  if not exists (select 1 from auth.sessions s where s.id = p_session and s.user_id = p_user) then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  select * into f from auth.mfa_factors where id = p_factor and user_id = p_user for update;
  if not found then
    return jsonb_build_object('status', 'factor_not_found');
  end if;
  select * into c from auth.mfa_challenges where id = p_challenge and factor_id = p_factor;
  if not found then
    return jsonb_build_object('status', 'challenge_not_found');
  end if;
  if c.expires_at < now() then
    return jsonb_build_object('status', 'challenge_expired');
  end if;
  delete from auth.mfa_attempts a where a.factor_id = p_factor
    and a.attempted_at <= now() - make_interval(secs => p_window_s);
  select count(*) into n from auth.mfa_attempts a where a.factor_id = p_factor;
  if n >= p_limit then
    return jsonb_build_object('status', 'rate_limited');
  end if;
  insert into auth.mfa_attempts (factor_id) values (p_factor);
  return jsonb_build_object('status', 'ok', 'secret', f.secret, 'last_used_step', f.last_used_step);
end $$;

-- The code was right for `p_step`: uses the challenge and the step once, marks
-- the factor verified, raises the session to aal2 with a new refresh token
-- (older ones of the session are revoked) and ends the user's other sessions
-- below aal2.
CREATE FUNCTION internal.auth_verify_finish(p_user uuid, p_session text, p_factor text, p_challenge text, p_step bigint, p_refresh_hash text) RETURNS jsonb
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
  f auth.mfa_factors;
begin
  -- Everything is checked before anything changes, so a refusal leaves no trace.
  if not exists (select 1 from auth.sessions s where s.id = p_session and s.user_id = p_user) then
    return jsonb_build_object('status', 'session_not_found');
  end if;
  select * into f from auth.mfa_factors where id = p_factor and user_id = p_user for update;
  if not found then
    return jsonb_build_object('status', 'factor_not_found');
  end if;
  if f.last_used_step is not null and f.last_used_step >= p_step then
    return jsonb_build_object('status', 'code_used');
  end if;
  perform 1 from auth.mfa_challenges c where c.id = p_challenge and c.factor_id = p_factor and c.expires_at >= now()
    for update;
  if not found then
    return jsonb_build_object('status', 'challenge_expired');
  end if;
  delete from auth.mfa_challenges where id = p_challenge;
  update auth.mfa_factors set last_used_step = p_step, status = 'verified', updated_at = now() where id = p_factor;
  delete from auth.mfa_attempts where factor_id = p_factor;
  update auth.sessions set aal = 'aal2', refreshed_at = now() where id = p_session;
  insert into auth.session_methods (session_id, method) values (p_session, 'totp')
    on conflict (session_id, method) do update set created_at = now();
  update auth.refresh_tokens set revoked = true where session_id = p_session;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, p_session, p_user);
  delete from auth.sessions where user_id = p_user and aal <> 'aal2';
  return jsonb_build_object('status', 'ok') || internal.auth_session_json(p_session);
end $$;

-- Counts one mail to p_recipient from the caller, or raises TM429 when the
-- sender or the recipient is over the limit (nothing counted then).
CREATE FUNCTION internal.count_invitation_mail(p_recipient text, p_window_s integer, p_per_sender integer, p_per_recipient integer) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

-- Deletes every row and stored object of the user in one transaction; the
-- user's own exports stay for their day so the last download works. Gives the
-- files to remove after the commit.
CREATE FUNCTION internal.delete_account(p_uid uuid) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $_$
declare
  t record;
begin
  if p_uid is null or p_uid <> auth.uid() then
    raise exception 'only the signed-in user deletes their account' using errcode = '42501';
  end if;
  perform internal.require_aal();
  return query
    delete from storage.objects o
     where o.bucket_id <> 'exports'
       and (split_part(o.name, '/', 1) = p_uid::text or o.owner = p_uid
            or o.name in (select a.storage_path from public.task_attachments a where a.user_id = p_uid
                          union all
                          select x.storage_path from public.mail_attachments x where x.user_id = p_uid
                          union all
                          select unnest(array[m.html_path, m.raw_path]) from public.task_mails m
                           where m.user_id = p_uid))
    returning o.bucket_id, o.version;
  for t in select c.table_schema, c.table_name from information_schema.columns c
            join information_schema.tables b
              on b.table_schema = c.table_schema and b.table_name = c.table_name
             and b.table_type = 'BASE TABLE'
           where c.column_name = 'user_id' and c.table_schema in ('public', 'internal', 'auth')
  loop
    execute format('delete from %I.%I where user_id = $1', t.table_schema, t.table_name) using p_uid;
  end loop;
  delete from public.shared_list_members m where m.member_id = p_uid or m.owner_id = p_uid;
  delete from public.shared_lists l where l.owner_id = p_uid;
  delete from auth.users u where u.id = p_uid;
end $_$;

-- One attachment file of the caller's export: its record and stored version.
CREATE FUNCTION internal.export_user_files(p_uid uuid) RETURNS TABLE(task_id text, file_name text, mime_type text, storage_path text, bucket text, version text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select a.task_id, a.file_name, a.mime_type, a.storage_path, o.bucket_id, o.version
    from public.task_attachments a
    join storage.objects o on o.bucket_id = 'attachments' and o.name = a.storage_path
   where a.user_id = p_uid
   order by a.created_at, a.id
$$;

-- The rows of the caller's backup, one JSON object (the archive's data.json
-- without its attachment files).
CREATE FUNCTION internal.export_user_rows(p_uid uuid) RETURNS jsonb
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select jsonb_build_object(
    'export_version', '1.0',
    'exported_at', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
    'user_id', p_uid,
    'profile', (select to_jsonb(p) from public.profiles p where p.id = p_uid),
    'todos', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todos t
                        where t.user_id = p_uid), '[]'),
    'trash', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todo_trash t
                        where t.user_id = p_uid), '[]'),
    'time_entries', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.time_entries t
                               where t.user_id = p_uid), '[]'),
    'templates', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.templates t
                            where t.user_id = p_uid), '[]'),
    'template_trash', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.template_trash t
                                 where t.user_id = p_uid), '[]'),
    'todo_notes', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.todo_notes t
                             where t.user_id = p_uid), '[]'),
    'task_mails', coalesce((select jsonb_agg(to_jsonb(t) order by t.id) from public.task_mails t
                             where t.user_id = p_uid), '[]'))
$$;

CREATE FUNCTION internal.inbound_target(p_to text[], p_from text, p_subject text) RETURNS TABLE(user_id uuid, task_id text, blocked boolean)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  a text;
  v_local text;
  v_box text;
  v_task text;
  v_user uuid;
begin
  if auth.role() is distinct from 'service_role' then
    raise exception 'service role only' using errcode = '42501';
  end if;
  foreach a in array coalesce(p_to, '{}') loop
    a := lower(btrim(a));
    continue when split_part(a, '@', 2) <> lower(internal.inbound_mail_domain());
    v_local := split_part(a, '@', 1);
    v_box := split_part(v_local, '+', 1);
    v_task := nullif(substr(v_local, length(v_box) + 2), '');
    select m.user_id into v_user from internal.inbound_mailboxes m where m.mailbox = v_box;
    continue when v_user is null;
    if exists (select 1 from public.email_blocklist b
                where b.user_id = v_user and b.address = lower(btrim(p_from))) then
      return query select v_user, null::text, true;
      return;
    end if;
    if v_task is null then
      v_task := gen_random_uuid()::text;
      insert into public.todos (id, user_id, parent_id, text)
      values (v_task, v_user, 'root', left(coalesce(nullif(btrim(p_subject), ''), '(no subject)'), 500));
    else
      -- Ids are compared as stored; the address carries them lower-cased.
      select t.id into v_task from public.todos t where t.user_id = v_user and lower(t.id) = v_task;
      continue when v_task is null;
    end if;
    return query select v_user, v_task, false;
    return;
  end loop;
end $$;

CREATE FUNCTION internal.mail_send_context(p_task_id text, p_quote_mail_id text) RETURNS TABLE(from_address text, signature text, quote_from text, quote_sent timestamp with time zone, quote_text text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is null
     or not exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_task_id) then
    return;
  end if;
  return query
    select coalesce(u.email, ''), coalesce(p.mail_signature, ''),
           q.from_address, q.sent_at, coalesce(q.body_text, q.preview, '')
      from auth.users u
      left join public.profiles p on p.id = u.id
      left join public.task_mails q
        on q.id = p_quote_mail_id and q.user_id = auth.uid() and not q.is_deleted
     where u.id = auth.uid();
end $$;

-- The caller's own uploads among the names, with their stored versions.
CREATE FUNCTION internal.mail_send_uploads(p_names jsonb) RETURNS TABLE(name text, version text, mime_type text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select o.name, o.version, o.mime_type from storage.objects o
   where o.bucket_id = 'attachments' and auth.uid() is not null
     and split_part(o.name, '/', 1) = auth.uid()::text
     and o.name in (select jsonb_array_elements_text(p_names))
$$;

-- Deletes a team with everything it owns, for every member, in the caller's
-- one transaction. Answers the stored versions whose files the server then
-- removes. Only an admin of the team may.
CREATE FUNCTION internal.purge_team(p_team text) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_aal();
  return query select * from internal.purge_team_checked(p_team);
end $$;

-- The purge takes what belongs to the team's tasks by (user, task), so a
-- member's personal task sharing a team task's id keeps its files and rows.
CREATE FUNCTION internal.purge_team_checked(p_team text) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_users uuid[];
begin
  if not coalesce(internal.is_team_admin(p_team), false) then
    raise exception 'only an admin deletes a team' using errcode = '42501';
  end if;
  select coalesce(array_agg(distinct m.user_id), '{}') into v_users
    from internal.team_members m where m.team_id = p_team and m.user_id is not null;

  return query
    delete from storage.objects o
     where left(o.name, length('teams/' || p_team || '/')) = 'teams/' || p_team || '/'
        or (internal.user_id_of(split_part(o.name, '/', 1)) = any (v_users) and storage.team_of_object(o.name) = p_team)
    returning o.bucket_id, o.version;

  delete from public.task_mails m where m.user_id = any (v_users) and internal.task_team_for(m.user_id, m.task_id) = p_team;
  delete from public.task_attachments a where a.user_id = any (v_users) and internal.task_team_for(a.user_id, a.task_id) = p_team;
  delete from public.time_entries e where e.owner_team_id = p_team;
  delete from public.shared_lists s where s.owner_id = any (v_users)
     and internal.task_team_for(s.owner_id, s.list_id) = p_team;
  delete from public.todo_notes n where n.owner_team_id = p_team;
  delete from public.templates t where t.owner_team_id = p_team;
  delete from public.template_trash t where t.owner_team_id = p_team;
  delete from public.todos t where t.owner_team_id = p_team;
  -- The memberships go with the team (on delete cascade).
  delete from public.teams t where t.id = p_team;
end $$;

-- Trigger arguments: the primary key columns.
CREATE FUNCTION internal.realtime_capture() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  image jsonb := case when tg_op = 'DELETE' then to_jsonb(old) else to_jsonb(new) end;
  key jsonb := '{}';
  col text;
begin
  foreach col in array tg_argv loop
    key := key || jsonb_build_object(col, image -> col);
  end loop;
  if internal.setting('tamlo.rewriting') = 'on' then
    -- Final change stamps of rows already recorded: realtime_number copies
    -- them into the changes at commit, in one statement per table.
    return null;
  end if;
  insert into internal.realtime_changes (table_name, type, row_key, record, old_record)
  values (tg_table_name, tg_op, key,
          case when tg_op = 'DELETE' then null else image end,
          case when tg_op = 'INSERT' then null else to_jsonb(old) end);
  return null;
end $$;

-- A request's rows get their final change stamps after they were recorded
-- (finish_stamps): the recorded rows take them over.
CREATE FUNCTION internal.realtime_final_stamps() RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  t text;
begin
  if internal.setting('tamlo.stamp_at_commit') is distinct from 'on' then
    return;
  end if;
  for t in select distinct table_name from internal.realtime_changes
            where xact = pg_current_xact_id() and seq is null and type <> 'DELETE' loop
    execute format('update internal.realtime_changes c'
                   '   set record = jsonb_set(c.record, ''{updated_at}'', to_jsonb(r.updated_at))'
                   '  from public.%I r'
                   ' where c.xact = pg_current_xact_id() and c.seq is null and c.table_name = %L'
                   '   and c.type <> ''DELETE'' and r.id = c.row_key->>''id'''
                   '   and (not c.row_key ? ''user_id'' or r.user_id = (c.row_key->>''user_id'')::uuid)', t, t);
  end loop;
end $$;

-- Runs at commit (deferred), once per change: the first call numbers all of
-- the transaction's changes after every change committed before, and the
-- others find theirs numbered (tamlo.realtime_numbered holds the last id
-- numbered; scanning for unnumbered rows each time would cost the square of a
-- bulk write's rows). The counter row stays locked until the commit, so
-- numbers follow commit order and a reader never sees a gap fill in later.
CREATE FUNCTION internal.realtime_number() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  n bigint;
  base bigint;
  upto bigint;
begin
  if new.id <= coalesce(internal.setting('tamlo.realtime_numbered')::bigint, 0) then
    return null;
  end if;
  select count(*), max(id) into n, upto from internal.realtime_changes
   where xact = pg_current_xact_id() and seq is null;
  if n = 0 then
    return null;
  end if;
  perform internal.realtime_final_stamps();
  update internal.realtime_counter set last_seq = last_seq + n returning last_seq - n into base;
  update internal.realtime_changes c set seq = base + o.rn, committed_at = clock_timestamp()
    from (select id, row_number() over (order by id) as rn from internal.realtime_changes
           where xact = pg_current_xact_id() and seq is null) o
   where c.id = o.id;
  perform set_config('tamlo.realtime_numbered', upto::text, true);
  perform pg_notify('tamlo_realtime', '');
  return null;
end $$;

-- One image: the same rules through the same code.
CREATE FUNCTION internal.realtime_visible(p_table text, p_row jsonb) RETURNS boolean
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
  select exists (select 1 from internal.realtime_visible_rows(
                   pg_catalog.jsonb_build_array(
                     pg_catalog.jsonb_build_object('i', 0, 't', p_table, 'r', p_row))));
$$;

-- Rights for many row images in one call, run as the subscriber: each
-- table's read rules are looked up once and applied to all of its images in
-- one query, where internal.realtime_visible looks them up and plans a query
-- per image. p_rows: [{"i": index, "t": table, "r": row image}]; answers the
-- indexes the caller may read.
CREATE FUNCTION internal.realtime_visible_rows(p_rows jsonb) RETURNS SETOF integer
    LANGUAGE plpgsql STABLE
    SET search_path TO ''
    AS $_$
declare
  t text;
  rel regclass;
  permissive text;
  restrictive text;
begin
  for t in select distinct e ->> 't' from pg_catalog.jsonb_array_elements(p_rows) e loop
    rel := to_regclass('public.' || quote_ident(t));
    if rel is null or not has_table_privilege(rel, 'select') then
      continue;
    end if;
    if not (select c.relrowsecurity from pg_catalog.pg_class c where c.oid = rel)
       or (select r.rolbypassrls from pg_catalog.pg_roles r where r.rolname = current_user) then
      return query select (e ->> 'i')::integer from pg_catalog.jsonb_array_elements(p_rows) e
                    where e ->> 't' = t and pg_catalog.jsonb_typeof(e -> 'r') = 'object';
      continue;
    end if;
    select string_agg('(' || p.qual || ')', ' or ') filter (where p.permissive = 'PERMISSIVE'),
           string_agg('(' || p.qual || ')', ' and ') filter (where p.permissive = 'RESTRICTIVE')
      into permissive, restrictive
      from pg_catalog.pg_policies p
     where p.schemaname = 'public' and p.tablename = t and p.cmd in ('SELECT', 'ALL')
       and p.qual is not null
       and exists (select 1 from unnest(p.roles) g
                    where g = 'public' or pg_catalog.pg_has_role(current_user, g, 'member'));
    if permissive is null then
      continue;
    end if;
    -- The rules see only the image's columns: the image is the innermost scope.
    return query execute format(
      'select realtime_input.i from (select (e ->> ''i'')::integer as i, e -> ''r'' as image'
      '   from pg_catalog.jsonb_array_elements($1) e'
      '  where e ->> ''t'' = $2 and pg_catalog.jsonb_typeof(e -> ''r'') = ''object'') realtime_input'
      ' where (select (%s) and (%s) from pg_catalog.jsonb_populate_record(null::%s, realtime_input.image) as r)',
      permissive, coalesce(restrictive, 'true'), rel)
      using p_rows, t;
  end loop;
end $_$;

-- Records a finished export and drops the caller's exports older than a day;
-- gives the dropped files.
CREATE FUNCTION internal.record_export(p_uid uuid, p_name text, p_version text, p_size bigint) RETURNS TABLE(bucket text, version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  insert into storage.objects (bucket_id, name, owner, version, size, mime_type)
  values ('exports', p_name, p_uid, p_version, p_size, 'application/zip');
  return query
    delete from storage.objects o
     where o.bucket_id = 'exports' and split_part(o.name, '/', 1) = p_uid::text
       and o.created_at < now() - interval '1 day'
    returning o.bucket_id, o.version;
end $$;

-- Single-object answers: anything but exactly one row fails (and rolls back a write).
CREATE FUNCTION internal.require_single(n bigint) RETURNS bigint
    LANGUAGE plpgsql IMMUTABLE
    SET search_path TO ''
    AS $$
begin
  if n <> 1 then
    raise exception 'JSON object requested, multiple (or no) rows returned'
      using errcode = 'TM406', detail = format('The result contains %s rows', n);
  end if;
  return n;
end $$;

-- The invitation mail of a membership, for the owner of its list: what the
-- mail says. Sending it again re-opens a declined or left invitation. No row
-- for anyone else or an unknown id (the function answers alike for both).
CREATE FUNCTION internal.shared_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) RETURNS TABLE(invited_email text, list_title text, inviter text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

-- A resent invitation opens again only one its recipient had accepted and
-- left; a declined one stays declined.
CREATE FUNCTION internal.shared_invitation_mail_checked(p_member text) RETURNS TABLE(invited_email text, list_title text, inviter text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

-- p_files: [{bucket, name, version, size, mime}] already written;
-- p_attachments: [{storage_path, file_name, file_size, mime_type, content_id, is_inline}].
CREATE FUNCTION internal.store_received_mail(p_mail_id text, p_user uuid, p_task text, p_mail jsonb, p_files jsonb, p_attachments jsonb) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  f jsonb;
begin
  if auth.role() is distinct from 'service_role' then
    raise exception 'service role only' using errcode = '42501';
  end if;
  for f in select * from jsonb_array_elements(p_files) loop
    insert into storage.objects (bucket_id, name, owner, version, size, mime_type)
    values (f->>'bucket', f->>'name', p_user, f->>'version', (f->>'size')::bigint, f->>'mime');
  end loop;
  insert into public.task_mails (id, user_id, task_id, direction, from_address, from_name, to_addresses,
                                 cc_addresses, subject, message_id, in_reply_to, preview, size_bytes,
                                 has_attachments, html_path, raw_path, body_text)
  values (p_mail_id, p_user, p_task, 'in', p_mail->>'from_address', p_mail->>'from_name',
          array(select jsonb_array_elements_text(p_mail->'to')),
          array(select jsonb_array_elements_text(p_mail->'cc')),
          p_mail->>'subject', p_mail->>'message_id', p_mail->>'in_reply_to',
          left(p_mail->>'body_text', 200), (p_mail->>'size')::bigint,
          exists (select 1 from jsonb_array_elements(p_attachments) a where not (a->>'is_inline')::boolean),
          p_mail->>'html_path', p_mail->>'raw_path', p_mail->>'body_text');
  insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size,
                                       mime_type, content_id, is_inline)
  select p_mail_id, p_user, p_task, a->>'storage_path', a->>'file_name', (a->>'file_size')::bigint,
         a->>'mime_type', a->>'content_id', (a->>'is_inline')::boolean
    from jsonb_array_elements(p_attachments) a;
  return p_mail_id;
end $$;

-- p_attachments: [{storage_path, file_name, file_size, mime_type, content_id, is_inline}]
CREATE FUNCTION internal.store_sent_mail(p_task_id text, p_to text[], p_cc text[], p_subject text, p_message_id text, p_in_reply_to text, p_body_text text, p_attachments jsonb) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_id text;
  v_from text;
  a jsonb;
begin
  if auth.uid() is null
     or not exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_task_id) then
    raise exception 'not your task' using errcode = '42501';
  end if;
  select coalesce(u.email, '') into v_from from auth.users u where u.id = auth.uid();
  insert into public.task_mails (user_id, task_id, direction, from_address, to_addresses, cc_addresses,
                                 subject, message_id, in_reply_to, preview, body_text, has_attachments,
                                 read_at)
  values (auth.uid(), p_task_id, 'out', v_from, p_to, p_cc, p_subject, p_message_id, p_in_reply_to,
          left(p_body_text, 200), p_body_text, jsonb_array_length(p_attachments) > 0, now())
  returning id into v_id;
  for a in select * from jsonb_array_elements(p_attachments) loop
    -- Uploads of the caller only: the first segment of a storage path is its owner.
    if split_part(a->>'storage_path', '/', 1) is distinct from auth.uid()::text then
      raise exception 'not your upload' using errcode = '42501';
    end if;
    insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size,
                                         mime_type, content_id, is_inline)
    values (v_id, auth.uid(), p_task_id, a->>'storage_path', a->>'file_name',
            coalesce((a->>'file_size')::bigint, 0), a->>'mime_type', a->>'content_id',
            coalesce((a->>'is_inline')::boolean, false));
  end loop;
  return v_id;
end $$;

-- What the invitation mail says, for an admin of the row's team and a row
-- still pending; no row otherwise (the function answers alike for both).
CREATE FUNCTION internal.team_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) RETURNS TABLE(invited_email text, team_name text, inviter text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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

CREATE FUNCTION internal.team_invitation_mail_checked(p_member text) RETURNS TABLE(invited_email text, team_name text, inviter text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select m.invited_email, t.name,
         coalesce(nullif(btrim(p.display_name), ''), p.email, '')
    from internal.team_members m
    join public.teams t on t.id = m.team_id
    left join public.profiles p on p.id = auth.uid()
   where m.id = p_member and m.status = 'pending' and m.invited_email <> ''
     and internal.is_team_admin(m.team_id)
$$;

-- The one text form of a timestamp on the wire: UTC, fixed offset, always six
-- fraction digits, so that texts sort like the times they hold.
CREATE FUNCTION internal.ts_text(ts timestamp with time zone) RETURNS text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$ select to_char(ts at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"+00:00"') $$;

-- The object when the caller may read it (p_public: when its name is a
-- public one); no row for a missing or a forbidden object alike.
CREATE FUNCTION storage.get_object(p_bucket text, p_name text, p_public boolean) RETURNS TABLE(version text, size bigint, mime_type text, cache_control text, updated_at text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select o.version, o.size, o.mime_type, o.cache_control, internal.ts_text(o.updated_at)
    from storage.objects o
   where o.bucket_id = p_bucket and o.name = p_name
     and case when p_public then storage.is_public(p_bucket, p_name) else storage.may_read(o.name, o.owner) end
$$;

-- Records an uploaded version. status: 'ok' (old_version is the replaced file,
-- if any), 'exists' (no upsert and the name is taken) or 'forbidden'.
CREATE FUNCTION storage.put_object(p_bucket text, p_name text, p_version text, p_size bigint, p_mime text, p_cache text, p_upsert boolean) RETURNS TABLE(status text, id text, old_version text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_old record;
  v_id text;
begin
  if not storage.may_write(p_name) then
    return query select 'forbidden'::text, null::text, null::text;
    return;
  end if;
  -- One writer per name at a time, so the replaced version is known exactly.
  perform pg_advisory_xact_lock(hashtextextended(p_bucket || '/' || p_name, 0));
  select o.id, o.version into v_old from storage.objects o
   where o.bucket_id = p_bucket and o.name = p_name;
  if found then
    if not p_upsert then
      return query select 'exists'::text, null::text, null::text;
      return;
    end if;
    update storage.objects o
       set version = p_version, size = p_size, mime_type = p_mime, cache_control = p_cache,
           owner = auth.uid(), updated_at = now()
     where o.id = v_old.id;
    return query select 'ok'::text, v_old.id, v_old.version;
    return;
  end if;
  insert into storage.objects (bucket_id, name, owner, version, size, mime_type, cache_control)
  values (p_bucket, p_name, auth.uid(), p_version, p_size, p_mime, p_cache)
  returning storage.objects.id into v_id;
  return query select 'ok'::text, v_id, null::text;
end
$$;

-- Removes the named objects the caller may write (p_names: a JSON array of
-- texts); the others stay. Answers the removed rows.
CREATE FUNCTION storage.remove_objects(p_bucket text, p_names jsonb) RETURNS TABLE(name text, id text, owner uuid, version text, size bigint, mime_type text, cache_control text, created_at text, updated_at text)
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  delete from storage.objects o
   where o.bucket_id = p_bucket
     and o.name in (select jsonb_array_elements_text(p_names))
     and storage.may_write(o.name)
  returning o.name, o.id, o.owner, o.version, o.size, o.mime_type, o.cache_control,
            internal.ts_text(o.created_at), internal.ts_text(o.updated_at)
$$;
