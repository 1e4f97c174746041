-- Second factor (TOTP), the methods a session was raised with, re-sent and
-- recovery links, password changes and the OAuth grants of connected apps.
-- Only the server's own connection reaches these; request roles never do.

create table auth.mfa_factors (
  id text primary key,
  user_id text not null references auth.users (id) on delete cascade,
  friendly_name text,
  factor_type text not null default 'totp' check (factor_type = 'totp'),
  status text not null default 'unverified' check (status in ('unverified', 'verified')),
  -- Sealed by the server with a key derived from its secret; never the plain key.
  secret text not null,
  -- The newest time step accepted, so a code is never taken twice.
  last_used_step bigint,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index mfa_factors_user on auth.mfa_factors (user_id);

create table auth.mfa_challenges (
  id text primary key default gen_random_uuid()::text,
  factor_id text not null references auth.mfa_factors (id) on delete cascade,
  created_at timestamptz not null default now(),
  expires_at timestamptz not null
);
create index mfa_challenges_factor on auth.mfa_challenges (factor_id);

-- Every code check is written before the code is compared, so parallel
-- guesses count too; a right code clears the factor's rows.
create table auth.mfa_attempts (
  id bigserial primary key,
  factor_id text not null references auth.mfa_factors (id) on delete cascade,
  attempted_at timestamptz not null default now()
);
create index mfa_attempts_factor on auth.mfa_attempts (factor_id, attempted_at);

-- Methods a session was raised with after it started (the start method is on the session).
create table auth.session_methods (
  session_id text not null references auth.sessions (id) on delete cascade,
  method text not null,
  created_at timestamptz not null default now(),
  primary key (session_id, method)
);

create table auth.oauth_grants (
  user_id text not null references auth.users (id) on delete cascade,
  client_id text not null,
  client_name text,
  client_uri text,
  logo_uri text,
  scopes text[],
  granted_at timestamptz not null default now(),
  primary key (user_id, client_id)
);

revoke all on auth.mfa_factors, auth.mfa_challenges, auth.mfa_attempts, auth.session_methods, auth.oauth_grants
  from public, anon, authenticated, service_role;

-- profiles.mfa_enabled follows whether a verified factor exists.
create function internal.sync_mfa_enabled() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  uid text;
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

create trigger mfa_factors_profile after insert or update or delete on auth.mfa_factors
  for each row execute function internal.sync_mfa_enabled();

-- The user object of the published protocol, now with its factors.
create or replace function internal.auth_user_json(p_user text) returns jsonb
language sql stable set search_path = ''
as $$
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

-- {session_id, aal, amr: [{method, timestamp}] newest first, user}.
create function internal.auth_session_json(p_session text) returns jsonb
language sql stable set search_path = ''
as $$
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

create or replace function internal.auth_start_session(p_user text, p_refresh_hash text, p_method text)
returns jsonb
language plpgsql set search_path = ''
as $$
declare
  s auth.sessions;
begin
  insert into auth.sessions (user_id, amr_method) values (p_user, p_method) returning * into s;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, s.id, p_user);
  update auth.users set last_sign_in_at = now() where id = p_user;
  return internal.auth_session_json(s.id);
end $$;

-- One use per refresh token; a revoked one coming back ends its session. The
-- session keeps its assurance level.
create or replace function internal.auth_refresh(p_old_hash text, p_new_hash text) returns jsonb
language plpgsql set search_path = ''
as $$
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

-- Uses a link token once; answers {status} and, when ok, a new session whose
-- method names the link (otp for a confirmation, recovery for a reset).
create or replace function internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) returns jsonb
language plpgsql set search_path = ''
as $$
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

-- A fresh link of `p_kind` for the address, replacing older ones of that kind.
-- Answers whether a mail should go out: signup links only for unconfirmed
-- accounts, recovery links for any account. Unknown addresses answer false and
-- the caller answers them the same way, so nobody learns who has an account.
create function internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer)
returns boolean
language plpgsql set search_path = ''
as $$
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

-- Password and metadata change. A new password ends every other session of the
-- user. With a verified factor a password change needs an aal2 session or one
-- opened from a mailed link (the reset path of the app); a password alone must
-- not be enough to take the account over.
create function internal.auth_update_user(p_user text, p_session text, p_password_hash text, p_meta jsonb)
returns jsonb
language plpgsql set search_path = ''
as $$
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

-- A new unverified TOTP factor. Unverified factors older than a day go; an
-- unverified factor of the same name is replaced (an abandoned set-up); a
-- verified one of the same name is a conflict. With a verified factor a new
-- one needs an aal2 session.
create function internal.auth_enroll_factor(p_user text, p_session text, p_id text, p_name text,
                                            p_secret text, p_max integer)
returns jsonb
language plpgsql set search_path = ''
as $$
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

create function internal.auth_challenge(p_user text, p_session text, p_factor text, p_valid_s integer)
returns jsonb
language plpgsql set search_path = ''
as $$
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

-- Records a code check unless the factor is over its limit; answers what the
-- caller needs to compare the code.
create function internal.auth_verify_begin(p_user text, p_session text, p_factor text, p_challenge text,
                                           p_window_s integer, p_limit integer)
returns jsonb
language plpgsql set search_path = ''
as $$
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
create function internal.auth_verify_finish(p_user text, p_session text, p_factor text, p_challenge text,
                                            p_step bigint, p_refresh_hash text)
returns jsonb
language plpgsql set search_path = ''
as $$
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

-- Removing a verified factor needs an aal2 session.
create function internal.auth_unenroll(p_user text, p_session text, p_factor text) returns jsonb
language plpgsql set search_path = ''
as $$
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

-- The caller's grants, newest first, in the published list form.
create function internal.auth_grants_json(p_user text) returns jsonb
language sql stable set search_path = ''
as $$
  select coalesce(jsonb_agg(jsonb_build_object(
           'client', jsonb_build_object('id', g.client_id, 'name', g.client_name, 'uri', g.client_uri,
                                        'logo_uri', g.logo_uri),
           'scopes', to_jsonb(g.scopes),
           'granted_at', internal.ts_text(g.granted_at)) order by g.granted_at desc, g.client_id), '[]'::jsonb)
  from auth.oauth_grants g where g.user_id = p_user
$$;
