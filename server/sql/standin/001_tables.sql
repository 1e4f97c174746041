-- The stand-in's own tables: its auth internals (sessions, tokens, factor
-- secrets, rate counters), the invitation mail counter, the realtime change
-- log and the bookkeeping of stored files.
alter table auth.mfa_factors
  add column secret text not null,
  add column last_used_step bigint;
create index mfa_factors_user on auth.mfa_factors (user_id);

-- Where the bytes of an object lie (a random version name) and what they are.
alter table storage.objects
  add column version text not null check (version ~ '^[0-9a-f]{32}$'),
  add column size bigint not null,
  add column mime_type text not null,
  add column cache_control text,
  add constraint objects_bucket_check check (bucket_id in ('attachments', 'mail-files', 'exports'));

CREATE TABLE auth.link_mail_requests (
    id bigint NOT NULL,
    email text NOT NULL,
    client text NOT NULL,
    requested_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE SEQUENCE auth.link_mail_requests_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE auth.link_mail_requests_id_seq OWNED BY auth.link_mail_requests.id;

ALTER TABLE ONLY auth.link_mail_requests ALTER COLUMN id SET DEFAULT nextval('auth.link_mail_requests_id_seq'::regclass);

ALTER TABLE ONLY auth.link_mail_requests
    ADD CONSTRAINT link_mail_requests_pkey PRIMARY KEY (id);

CREATE INDEX link_mail_requests_client ON auth.link_mail_requests USING btree (client, requested_at);

CREATE INDEX link_mail_requests_email ON auth.link_mail_requests USING btree (email, requested_at);

-- Every code check is written before the code is compared, so parallel
-- guesses count too; a right code clears the factor's rows.
CREATE TABLE auth.mfa_attempts (
    id bigint NOT NULL,
    factor_id text NOT NULL,
    attempted_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE SEQUENCE auth.mfa_attempts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE auth.mfa_attempts_id_seq OWNED BY auth.mfa_attempts.id;

ALTER TABLE ONLY auth.mfa_attempts ALTER COLUMN id SET DEFAULT nextval('auth.mfa_attempts_id_seq'::regclass);

ALTER TABLE ONLY auth.mfa_attempts
    ADD CONSTRAINT mfa_attempts_pkey PRIMARY KEY (id);

CREATE INDEX mfa_attempts_factor ON auth.mfa_attempts USING btree (factor_id, attempted_at);

CREATE TABLE auth.mfa_challenges (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    factor_id text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    expires_at timestamp with time zone NOT NULL
);

ALTER TABLE ONLY auth.mfa_challenges
    ADD CONSTRAINT mfa_challenges_pkey PRIMARY KEY (id);

CREATE INDEX mfa_challenges_factor ON auth.mfa_challenges USING btree (factor_id);

CREATE TABLE auth.oauth_grants (
    user_id uuid NOT NULL,
    client_id text NOT NULL,
    client_name text,
    client_uri text,
    logo_uri text,
    scopes text[],
    granted_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY auth.oauth_grants
    ADD CONSTRAINT oauth_grants_pkey PRIMARY KEY (user_id, client_id);

CREATE TABLE auth.one_time_tokens (
    token_hash text NOT NULL,
    user_id uuid NOT NULL,
    kind text NOT NULL,
    expires_at timestamp with time zone NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT one_time_tokens_kind_check CHECK ((kind = ANY (ARRAY['signup'::text, 'recovery'::text])))
);

ALTER TABLE ONLY auth.one_time_tokens
    ADD CONSTRAINT one_time_tokens_pkey PRIMARY KEY (token_hash);

CREATE TABLE auth.refresh_tokens (
    id bigint NOT NULL,
    token_hash text NOT NULL,
    session_id text NOT NULL,
    user_id uuid NOT NULL,
    revoked boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE SEQUENCE auth.refresh_tokens_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE auth.refresh_tokens_id_seq OWNED BY auth.refresh_tokens.id;

ALTER TABLE ONLY auth.refresh_tokens ALTER COLUMN id SET DEFAULT nextval('auth.refresh_tokens_id_seq'::regclass);

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_pkey PRIMARY KEY (id);

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_token_hash_key UNIQUE (token_hash);

CREATE INDEX refresh_tokens_session ON auth.refresh_tokens USING btree (session_id);

-- Methods a session was raised with after it started (the start method is on the session).
CREATE TABLE auth.session_methods (
    session_id text NOT NULL,
    method text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY auth.session_methods
    ADD CONSTRAINT session_methods_pkey PRIMARY KEY (session_id, method);

CREATE TABLE auth.sessions (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    aal text DEFAULT 'aal1'::text NOT NULL,
    amr_method text DEFAULT 'password'::text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    refreshed_at timestamp with time zone
);

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_pkey PRIMARY KEY (id);

CREATE INDEX sessions_user ON auth.sessions USING btree (user_id);

-- Every attempt is written before the password is checked, so parallel
-- guesses count too; a right password clears the address's rows.
CREATE TABLE auth.sign_in_attempts (
    id bigint NOT NULL,
    email text NOT NULL,
    attempted_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE SEQUENCE auth.sign_in_attempts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE auth.sign_in_attempts_id_seq OWNED BY auth.sign_in_attempts.id;

ALTER TABLE ONLY auth.sign_in_attempts ALTER COLUMN id SET DEFAULT nextval('auth.sign_in_attempts_id_seq'::regclass);

ALTER TABLE ONLY auth.sign_in_attempts
    ADD CONSTRAINT sign_in_attempts_pkey PRIMARY KEY (id);

CREATE INDEX sign_in_attempts_email ON auth.sign_in_attempts USING btree (email, attempted_at);

-- Invitation mails sent, per sender and recipient, within the window.
CREATE TABLE internal.invitation_mails (
    id bigint NOT NULL,
    sender uuid NOT NULL,
    recipient text NOT NULL,
    sent_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE SEQUENCE internal.invitation_mails_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE internal.invitation_mails_id_seq OWNED BY internal.invitation_mails.id;

ALTER TABLE ONLY internal.invitation_mails ALTER COLUMN id SET DEFAULT nextval('internal.invitation_mails_id_seq'::regclass);

ALTER TABLE ONLY internal.invitation_mails
    ADD CONSTRAINT invitation_mails_pkey PRIMARY KEY (id);

CREATE INDEX invitation_mails_recipient ON internal.invitation_mails USING btree (recipient, sent_at);

CREATE INDEX invitation_mails_sender ON internal.invitation_mails USING btree (sender, sent_at);

CREATE TABLE internal.realtime_changes (
    id bigint NOT NULL,
    seq bigint,
    xact xid8 DEFAULT pg_current_xact_id() NOT NULL,
    table_name text NOT NULL,
    type text NOT NULL,
    row_key jsonb NOT NULL,
    record jsonb,
    old_record jsonb,
    committed_at timestamp with time zone
);

CREATE SEQUENCE internal.realtime_changes_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;

ALTER SEQUENCE internal.realtime_changes_id_seq OWNED BY internal.realtime_changes.id;

ALTER TABLE ONLY internal.realtime_changes ALTER COLUMN id SET DEFAULT nextval('internal.realtime_changes_id_seq'::regclass);

ALTER TABLE ONLY internal.realtime_changes
    ADD CONSTRAINT realtime_changes_pkey PRIMARY KEY (id);

ALTER TABLE ONLY internal.realtime_changes
    ADD CONSTRAINT realtime_changes_seq_key UNIQUE (seq);

CREATE INDEX realtime_changes_open_idx ON internal.realtime_changes USING btree (xact) WHERE (seq IS NULL);

CREATE TABLE internal.realtime_counter (
    only_row boolean DEFAULT true NOT NULL,
    last_seq bigint NOT NULL,
    CONSTRAINT realtime_counter_only_row_check CHECK (only_row)
);

ALTER TABLE ONLY internal.realtime_counter
    ADD CONSTRAINT realtime_counter_pkey PRIMARY KEY (only_row);

ALTER TABLE ONLY auth.mfa_attempts
    ADD CONSTRAINT mfa_attempts_factor_id_fkey FOREIGN KEY (factor_id) REFERENCES auth.mfa_factors(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.mfa_challenges
    ADD CONSTRAINT mfa_challenges_factor_id_fkey FOREIGN KEY (factor_id) REFERENCES auth.mfa_factors(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.oauth_grants
    ADD CONSTRAINT oauth_grants_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.one_time_tokens
    ADD CONSTRAINT one_time_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_session_id_fkey FOREIGN KEY (session_id) REFERENCES auth.sessions(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.session_methods
    ADD CONSTRAINT session_methods_session_id_fkey FOREIGN KEY (session_id) REFERENCES auth.sessions(id) ON DELETE CASCADE;

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

insert into internal.realtime_counter values (true, 0);
