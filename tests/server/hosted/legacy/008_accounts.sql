-- Accounts: sessions, rotating refresh tokens (stored as SHA-256 hashes),
-- one-time link tokens and failed sign-in attempts. Only the server's own
-- connection reaches these; request roles never do.

alter table auth.users
  add column last_sign_in_at timestamptz,
  add column confirmation_sent_at timestamptz;

create table auth.sessions (
  id text primary key default gen_random_uuid()::text,
  user_id text not null references auth.users (id) on delete cascade,
  aal text not null default 'aal1',
  amr_method text not null default 'password',
  created_at timestamptz not null default now(),
  refreshed_at timestamptz
);
create index sessions_user on auth.sessions (user_id);

create table auth.refresh_tokens (
  id bigserial primary key,
  token_hash text not null unique,
  session_id text not null references auth.sessions (id) on delete cascade,
  user_id text not null references auth.users (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index refresh_tokens_session on auth.refresh_tokens (session_id);

create table auth.one_time_tokens (
  token_hash text primary key,
  user_id text not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('signup', 'recovery')),
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);

-- Every attempt is written before the password is checked, so parallel
-- guesses count too; a right password clears the address's rows.
create table auth.sign_in_attempts (
  id bigserial primary key,
  email text not null,
  attempted_at timestamptz not null default now()
);
create index sign_in_attempts_email on auth.sign_in_attempts (email, attempted_at);

revoke all on auth.sessions, auth.refresh_tokens, auth.one_time_tokens, auth.sign_in_attempts
  from public, anon, authenticated, service_role;

-- The user object of the published protocol.
create function internal.auth_user_json(p_user text) returns jsonb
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
    'created_at', internal.ts_text(u.created_at), 'updated_at', internal.ts_text(u.updated_at),
    'is_anonymous', false)
  from auth.users u where u.id = p_user
$$;

-- A new session with its first refresh token; answers {session_id, created_at, amr_method, user}.
create function internal.auth_start_session(p_user text, p_refresh_hash text, p_method text) returns jsonb
language plpgsql set search_path = ''
as $$
declare
  s auth.sessions;
begin
  insert into auth.sessions (user_id, amr_method) values (p_user, p_method) returning * into s;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, s.id, p_user);
  update auth.users set last_sign_in_at = now() where id = p_user;
  return jsonb_build_object('session_id', s.id, 'aal', s.aal, 'amr_method', s.amr_method,
                            'started', extract(epoch from s.created_at)::bigint,
                            'user', internal.auth_user_json(p_user));
end $$;

-- Null when the address is taken. p_refresh_hash given = confirmed at once with a session.
create function internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb,
                                      p_link_hash text, p_refresh_hash text) returns jsonb
language plpgsql set search_path = ''
as $$
declare
  uid text;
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

-- Records the attempt unless the address is over its limit; answers the
-- stored hash (or none) so the caller can check the password.
create function internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer)
returns table (allowed boolean, user_id text, password_hash text, confirmed boolean)
language plpgsql set search_path = ''
as $$
declare
  n bigint;
begin
  perform pg_advisory_xact_lock(hashtextextended('sign-in:' || p_email, 0));
  delete from auth.sign_in_attempts a where a.email = p_email
    and a.attempted_at <= now() - make_interval(secs => p_window_s);
  select count(*) into n from auth.sign_in_attempts a where a.email = p_email;
  if n >= p_limit then
    return query select false, null::text, null::text, false;
    return;
  end if;
  insert into auth.sign_in_attempts (email) values (p_email);
  return query
    select true, u.id, u.encrypted_password, u.email_confirmed_at is not null
    from (select 1) one left join auth.users u on u.email = p_email;
end $$;

create function internal.auth_sign_in_clear(p_email text) returns void
language sql set search_path = ''
as $$ delete from auth.sign_in_attempts where email = p_email $$;

-- One use per refresh token; a revoked one coming back ends its session.
create function internal.auth_refresh(p_old_hash text, p_new_hash text) returns jsonb
language plpgsql set search_path = ''
as $$
declare
  t auth.refresh_tokens;
  s auth.sessions;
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
  update auth.sessions set refreshed_at = now() where id = t.session_id returning * into s;
  return jsonb_build_object('status', 'ok', 'session_id', s.id, 'aal', s.aal, 'amr_method', s.amr_method,
                            'started', extract(epoch from s.created_at)::bigint,
                            'user', internal.auth_user_json(t.user_id));
end $$;

-- Uses a link token once; answers {status} and, when ok, a new session.
create function internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) returns jsonb
language plpgsql set search_path = ''
as $$
declare
  o auth.one_time_tokens;
begin
  delete from auth.one_time_tokens where token_hash = p_link_hash and kind = p_kind returning * into o;
  if not found or o.expires_at < now() then
    return jsonb_build_object('status', 'invalid');
  end if;
  update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
    where id = o.user_id;
  return jsonb_build_object('status', 'ok') || internal.auth_start_session(o.user_id, p_refresh_hash, 'otp');
end $$;
