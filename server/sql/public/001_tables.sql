-- Our tables in public (and the internal tables behind them), as they are
-- today. Row rules, procedures and triggers follow in the next files.
create schema if not exists internal;
grant usage on schema internal to anon, authenticated, service_role;

-- Functions are not callable by everyone unless granted.
alter default privileges revoke execute on functions from public;
revoke execute on all functions in schema public from public;

-- The key hashes stay out of the readable table.
CREATE TABLE internal.api_key_secrets (
    key_id text NOT NULL,
    key_hash text NOT NULL
);

ALTER TABLE ONLY internal.api_key_secrets
    ADD CONSTRAINT api_key_secrets_key_hash_key UNIQUE (key_hash);

ALTER TABLE ONLY internal.api_key_secrets
    ADD CONSTRAINT api_key_secrets_pkey PRIMARY KEY (key_id);

-- One random mailbox name per user; mails to it create tasks.
CREATE TABLE internal.inbound_mailboxes (
    user_id uuid NOT NULL,
    mailbox text DEFAULT replace((gen_random_uuid())::text, '-'::text, ''::text) NOT NULL
);

ALTER TABLE ONLY internal.inbound_mailboxes
    ADD CONSTRAINT inbound_mailboxes_mailbox_key UNIQUE (mailbox);

ALTER TABLE ONLY internal.inbound_mailboxes
    ADD CONSTRAINT inbound_mailboxes_pkey PRIMARY KEY (user_id);

-- Tables whose upserts skip rows carrying an older stamp than the stored one.
-- The server reads this list with the catalogue.
CREATE TABLE internal.stale_write_guard (
    table_name text NOT NULL
);

ALTER TABLE ONLY internal.stale_write_guard
    ADD CONSTRAINT stale_write_guard_pkey PRIMARY KEY (table_name);

CREATE TABLE internal.stamp_clock (
    id integer NOT NULL,
    last_stamp timestamp with time zone NOT NULL,
    CONSTRAINT stamp_clock_id_check CHECK ((id = 1))
);

ALTER TABLE ONLY internal.stamp_clock
    ADD CONSTRAINT stamp_clock_pkey PRIMARY KEY (id);

CREATE TABLE internal.team_members (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    team_id text NOT NULL,
    invited_email text DEFAULT ''::text NOT NULL,
    role text DEFAULT 'member'::text NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    user_id uuid,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT team_members_role_check CHECK ((role = ANY (ARRAY['observer'::text, 'member'::text, 'admin'::text]))),
    CONSTRAINT team_members_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'accepted'::text, 'declined'::text, 'left'::text])))
);

ALTER TABLE ONLY internal.team_members
    ADD CONSTRAINT team_members_pkey PRIMARY KEY (id);

CREATE UNIQUE INDEX team_members_one_per_address ON internal.team_members USING btree (team_id, invited_email) WHERE (invited_email <> ''::text);

CREATE UNIQUE INDEX team_members_one_per_user ON internal.team_members USING btree (team_id, user_id) WHERE (user_id IS NOT NULL);

CREATE INDEX team_members_team_idx ON internal.team_members USING btree (team_id);

CREATE INDEX team_members_user_idx ON internal.team_members USING btree (user_id);

ALTER TABLE internal.team_members ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.api_keys (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    name text NOT NULL,
    prefix text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    last_used_at timestamp with time zone,
    revoked_at timestamp with time zone
);

ALTER TABLE ONLY public.api_keys
    ADD CONSTRAINT api_keys_pkey PRIMARY KEY (id);

CREATE INDEX api_keys_user_idx ON public.api_keys USING btree (user_id);

ALTER TABLE public.api_keys ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.email_blocklist (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    address text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.email_blocklist
    ADD CONSTRAINT email_blocklist_pkey PRIMARY KEY (id);

ALTER TABLE ONLY public.email_blocklist
    ADD CONSTRAINT email_blocklist_user_id_address_key UNIQUE (user_id, address);

ALTER TABLE public.email_blocklist ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.mail_attachments (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    mail_id text NOT NULL,
    user_id uuid NOT NULL,
    task_id text NOT NULL,
    storage_path text NOT NULL,
    file_name text NOT NULL,
    file_size bigint DEFAULT 0 NOT NULL,
    mime_type text,
    content_id text,
    is_inline boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.mail_attachments
    ADD CONSTRAINT mail_attachments_pkey PRIMARY KEY (id);

CREATE INDEX mail_attachments_mail_idx ON public.mail_attachments USING btree (mail_id);

ALTER TABLE public.mail_attachments ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.partner_banners (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    title text NOT NULL,
    subtitle text,
    cta_label text,
    cta_url text NOT NULL,
    image_url text,
    bg_color text,
    text_color text,
    weight integer DEFAULT 1 NOT NULL,
    platforms text[] DEFAULT '{all}'::text[] NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.partner_banners
    ADD CONSTRAINT partner_banners_pkey PRIMARY KEY (id);

ALTER TABLE public.partner_banners ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.profiles (
    id uuid NOT NULL,
    email text,
    display_name text,
    mfa_enabled boolean DEFAULT false NOT NULL,
    avatar_url text,
    avatar_path text,
    mail_signature text,
    mail_notify_new_task boolean DEFAULT true,
    mail_ai_summary boolean DEFAULT false,
    settings_theme_mode text,
    settings_locale text,
    settings_root_theme_index integer,
    settings_root_color_top integer,
    settings_root_color_bottom integer,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.profiles
    ADD CONSTRAINT profiles_pkey PRIMARY KEY (id);

ALTER TABLE public.profiles ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.shared_list_members (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    shared_list_id text NOT NULL,
    owner_id uuid NOT NULL,
    invited_email text DEFAULT ''::text NOT NULL,
    member_id uuid,
    status text DEFAULT 'pending'::text NOT NULL,
    can_view_details boolean DEFAULT false NOT NULL,
    can_create boolean DEFAULT false NOT NULL,
    can_edit boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT shared_list_members_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'accepted'::text, 'declined'::text, 'left'::text])))
);

ALTER TABLE ONLY public.shared_list_members
    ADD CONSTRAINT shared_list_members_pkey PRIMARY KEY (id);

CREATE INDEX shared_list_members_list_idx ON public.shared_list_members USING btree (shared_list_id);

CREATE INDEX shared_list_members_member_idx ON public.shared_list_members USING btree (member_id);

CREATE UNIQUE INDEX shared_list_members_one_per_address ON public.shared_list_members USING btree (shared_list_id, invited_email) WHERE (invited_email <> ''::text);

CREATE UNIQUE INDEX shared_list_members_one_per_member ON public.shared_list_members USING btree (shared_list_id, member_id) WHERE (member_id IS NOT NULL);

ALTER TABLE public.shared_list_members ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.shared_lists (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    list_id text NOT NULL,
    owner_id uuid NOT NULL,
    link_token text,
    link_enabled boolean DEFAULT false NOT NULL,
    link_with_details boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.shared_lists
    ADD CONSTRAINT shared_lists_link_token_key UNIQUE (link_token);

ALTER TABLE ONLY public.shared_lists
    ADD CONSTRAINT shared_lists_owner_id_list_id_key UNIQUE (owner_id, list_id);

ALTER TABLE ONLY public.shared_lists
    ADD CONSTRAINT shared_lists_pkey PRIMARY KEY (id);

ALTER TABLE public.shared_lists ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.task_attachments (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    task_id text NOT NULL,
    storage_path text NOT NULL,
    file_name text NOT NULL,
    file_size bigint DEFAULT 0 NOT NULL,
    mime_type text,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.task_attachments
    ADD CONSTRAINT task_attachments_pkey PRIMARY KEY (id);

CREATE INDEX task_attachments_task_idx ON public.task_attachments USING btree (task_id);

ALTER TABLE public.task_attachments ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.task_mail_reads (
    mail_id text NOT NULL,
    user_id uuid NOT NULL,
    read_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.task_mail_reads
    ADD CONSTRAINT task_mail_reads_pkey PRIMARY KEY (mail_id, user_id);

ALTER TABLE public.task_mail_reads ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.task_mails (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    task_id text NOT NULL,
    direction text DEFAULT 'in'::text NOT NULL,
    from_address text DEFAULT ''::text NOT NULL,
    from_name text,
    to_addresses text[] DEFAULT '{}'::text[] NOT NULL,
    cc_addresses text[] DEFAULT '{}'::text[] NOT NULL,
    subject text DEFAULT ''::text NOT NULL,
    message_id text,
    in_reply_to text,
    references_ids text[],
    preview text,
    size_bytes bigint,
    has_attachments boolean DEFAULT false NOT NULL,
    sent_at timestamp with time zone DEFAULT now() NOT NULL,
    html_path text,
    raw_path text,
    body_text text,
    read_at timestamp with time zone,
    is_deleted boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.task_mails
    ADD CONSTRAINT task_mails_pkey PRIMARY KEY (id);

CREATE INDEX task_mails_task_idx ON public.task_mails USING btree (task_id);

CREATE INDEX task_mails_user_idx ON public.task_mails USING btree (user_id);

ALTER TABLE public.task_mails ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.teams (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    name text NOT NULL,
    created_by uuid NOT NULL,
    avatar_url text,
    avatar_path text,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);

ALTER TABLE ONLY public.teams
    ADD CONSTRAINT teams_pkey PRIMARY KEY (id);

ALTER TABLE public.teams ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.template_trash (
    id text NOT NULL,
    user_id uuid NOT NULL,
    parent_id text,
    "position" integer DEFAULT 0 NOT NULL,
    node_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    deleted_at bigint DEFAULT 0 NOT NULL,
    owner_team_id text,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.template_trash
    ADD CONSTRAINT template_trash_pkey PRIMARY KEY (user_id, id);

CREATE INDEX template_trash_id_idx ON public.template_trash USING btree (id);

CREATE INDEX template_trash_owner_team_idx ON public.template_trash USING btree (owner_team_id);

CREATE INDEX template_trash_updated_at_idx ON public.template_trash USING btree (updated_at);

CREATE INDEX template_trash_user_idx ON public.template_trash USING btree (user_id);

ALTER TABLE public.template_trash ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.templates (
    id text NOT NULL,
    user_id uuid NOT NULL,
    parent_id text,
    sort_order integer DEFAULT 0 NOT NULL,
    text text,
    is_list boolean,
    is_done boolean,
    is_favorite boolean,
    theme_index integer,
    owner_team_id text,
    owner_is_explicit boolean,
    created_by uuid,
    billable boolean,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.templates
    ADD CONSTRAINT templates_pkey PRIMARY KEY (user_id, id);

CREATE INDEX templates_id_idx ON public.templates USING btree (id);

CREATE INDEX templates_owner_team_idx ON public.templates USING btree (owner_team_id);

CREATE INDEX templates_updated_at_idx ON public.templates USING btree (updated_at);

CREATE INDEX templates_user_idx ON public.templates USING btree (user_id);

ALTER TABLE public.templates ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.time_entries (
    id text DEFAULT (gen_random_uuid())::text NOT NULL,
    user_id uuid NOT NULL,
    task_id text NOT NULL,
    task_name text DEFAULT ''::text NOT NULL,
    list_id text,
    list_name text,
    root_list_id text,
    root_list_name text,
    list_hierarchy text,
    list_hierarchy_ids text[],
    started_at timestamp with time zone NOT NULL,
    stopped_at timestamp with time zone,
    paused_at timestamp with time zone,
    paused_seconds integer DEFAULT 0 NOT NULL,
    duration_seconds integer,
    comment text,
    owner_team_id text,
    billable boolean,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.time_entries
    ADD CONSTRAINT time_entries_pkey PRIMARY KEY (id);

CREATE INDEX time_entries_updated_at_idx ON public.time_entries USING btree (updated_at);

CREATE INDEX time_entries_user_idx ON public.time_entries USING btree (user_id);

ALTER TABLE public.time_entries ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.todo_notes (
    user_id uuid NOT NULL,
    id text NOT NULL,
    todo_id text NOT NULL,
    content text,
    sealed_at bigint,
    author_name text,
    author_id uuid,
    sort_order integer DEFAULT 0 NOT NULL,
    owner_team_id text,
    is_private boolean DEFAULT false NOT NULL,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.todo_notes
    ADD CONSTRAINT todo_notes_pkey PRIMARY KEY (user_id, id);

CREATE INDEX todo_notes_owner_team_idx ON public.todo_notes USING btree (owner_team_id);

CREATE INDEX todo_notes_todo_idx ON public.todo_notes USING btree (todo_id);

CREATE INDEX todo_notes_updated_at_idx ON public.todo_notes USING btree (updated_at);

ALTER TABLE public.todo_notes ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.todo_trash (
    user_id uuid NOT NULL,
    id text NOT NULL,
    device_id text,
    parent_id text,
    "position" integer DEFAULT 0 NOT NULL,
    node_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    trashed_at bigint DEFAULT 0 NOT NULL,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.todo_trash
    ADD CONSTRAINT todo_trash_pkey PRIMARY KEY (user_id, id);

CREATE INDEX todo_trash_updated_at_idx ON public.todo_trash USING btree (updated_at);

ALTER TABLE public.todo_trash ENABLE ROW LEVEL SECURITY;

CREATE TABLE public.todos (
    user_id uuid NOT NULL,
    id text NOT NULL,
    device_id text,
    parent_id text NOT NULL,
    sort_order integer DEFAULT 0 NOT NULL,
    text text,
    is_list boolean,
    is_done boolean,
    is_favorite boolean,
    theme_index integer,
    custom_color_top integer,
    custom_color_bottom integer,
    details text,
    due_at bigint,
    global_order jsonb,
    owner_team_id text,
    owner_is_explicit boolean,
    created_by uuid,
    assignee_id uuid,
    billable boolean,
    recurrence text,
    is_deleted boolean DEFAULT false NOT NULL,
    updated_at timestamp with time zone
);

ALTER TABLE ONLY public.todos
    ADD CONSTRAINT todos_pkey PRIMARY KEY (user_id, id);

CREATE INDEX todos_id_idx ON public.todos USING btree (id);

CREATE INDEX todos_owner_team_idx ON public.todos USING btree (owner_team_id);

CREATE INDEX todos_updated_at_idx ON public.todos USING btree (updated_at);

ALTER TABLE public.todos ENABLE ROW LEVEL SECURITY;

ALTER TABLE ONLY internal.api_key_secrets
    ADD CONSTRAINT api_key_secrets_key_id_fkey FOREIGN KEY (key_id) REFERENCES public.api_keys(id) ON DELETE CASCADE;

ALTER TABLE ONLY internal.inbound_mailboxes
    ADD CONSTRAINT inbound_mailboxes_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY internal.team_members
    ADD CONSTRAINT team_members_team_id_fkey FOREIGN KEY (team_id) REFERENCES public.teams(id) ON DELETE CASCADE;

ALTER TABLE ONLY public.api_keys
    ADD CONSTRAINT api_keys_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY public.mail_attachments
    ADD CONSTRAINT mail_attachments_mail_id_fkey FOREIGN KEY (mail_id) REFERENCES public.task_mails(id) ON DELETE CASCADE;

ALTER TABLE ONLY public.profiles
    ADD CONSTRAINT profiles_id_fkey FOREIGN KEY (id) REFERENCES auth.users(id) ON DELETE CASCADE;

ALTER TABLE ONLY public.shared_list_members
    ADD CONSTRAINT shared_list_members_shared_list_id_fkey FOREIGN KEY (shared_list_id) REFERENCES public.shared_lists(id) ON DELETE CASCADE;

ALTER TABLE ONLY public.task_mail_reads
    ADD CONSTRAINT task_mail_reads_mail_id_fkey FOREIGN KEY (mail_id) REFERENCES public.task_mails(id) ON DELETE CASCADE;

insert into internal.stamp_clock values (1, '-infinity');
insert into internal.stale_write_guard values ('todos');

insert into public.partner_banners (id, title, subtitle, cta_label, cta_url, bg_color, text_color, weight, platforms)
values ('seed-banner-1', 'Plan your week', 'A sample partner banner', 'Learn more',
        'https://example.org/', '#1A1A2E', '#FFFFFF', 1, '{linux}');

-- The buckets our files live in.
insert into storage.buckets (id, name) values
  ('attachments', 'attachments'), ('mail-files', 'mail-files'), ('exports', 'exports')
on conflict (id) do nothing;
