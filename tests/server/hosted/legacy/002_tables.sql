-- Every table the app reaches. Ids are text (the tree uses "root" and
-- "__root_meta__"); server-made ids are random UUID texts.

create table public.profiles (
  id text primary key references auth.users (id) on delete cascade,
  email text,
  display_name text,
  mfa_enabled boolean not null default false,
  avatar_url text,
  avatar_path text,
  mail_signature text,
  mail_notify_new_task boolean default true,
  mail_ai_summary boolean default false,
  settings_theme_mode text,
  settings_locale text,
  settings_root_theme_index integer,
  settings_root_color_top integer,
  settings_root_color_bottom integer,
  created_at timestamptz not null default now()
);

create table public.api_keys (
  id text primary key default gen_random_uuid()::text,
  user_id text not null references auth.users (id) on delete cascade,
  name text not null,
  prefix text not null,
  created_at timestamptz not null default now(),
  last_used_at timestamptz,
  revoked_at timestamptz
);
create index api_keys_user_idx on public.api_keys (user_id);

-- The key hashes stay out of the readable table.
create table internal.api_key_secrets (
  key_id text primary key references public.api_keys (id) on delete cascade,
  key_hash text not null unique
);

create table public.teams (
  id text primary key default gen_random_uuid()::text,
  name text not null,
  created_by text not null,
  avatar_url text,
  avatar_path text,
  created_at timestamptz not null default now()
);

create table public.team_members (
  id text primary key default gen_random_uuid()::text,
  team_id text not null references public.teams (id) on delete cascade,
  invited_email text not null default '',
  role text not null default 'member',
  status text not null default 'pending',
  user_id text,
  created_at timestamptz not null default now(),
  constraint team_members_role_check check (role in ('observer', 'member', 'admin')),
  constraint team_members_status_check check (status in ('pending', 'accepted', 'declined', 'left'))
);
create index team_members_team_idx on public.team_members (team_id);
create index team_members_user_idx on public.team_members (user_id);

create table public.todos (
  user_id text not null,
  id text not null,
  device_id text,
  parent_id text not null,
  sort_order integer not null default 0,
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
  created_by text,
  assignee_id text,
  billable boolean,
  recurrence text,
  is_deleted boolean not null default false,
  updated_at timestamptz,
  primary key (user_id, id)
);
create index todos_owner_team_idx on public.todos (owner_team_id);
create index todos_updated_at_idx on public.todos (updated_at);
create index todos_id_idx on public.todos (id);

create table public.todo_trash (
  user_id text not null,
  id text not null,
  device_id text,
  parent_id text,
  position integer not null default 0,
  node_data jsonb not null default '{}'::jsonb,
  trashed_at bigint not null default 0,
  is_deleted boolean not null default false,
  updated_at timestamptz,
  primary key (user_id, id)
);
create index todo_trash_updated_at_idx on public.todo_trash (updated_at);

create table public.todo_notes (
  user_id text not null,
  id text not null,
  todo_id text not null,
  content text,
  sealed_at bigint,
  author_name text,
  author_id text,
  sort_order integer not null default 0,
  owner_team_id text,
  is_private boolean not null default false,
  is_deleted boolean not null default false,
  updated_at timestamptz,
  primary key (user_id, id)
);
create index todo_notes_owner_team_idx on public.todo_notes (owner_team_id);
create index todo_notes_updated_at_idx on public.todo_notes (updated_at);
create index todo_notes_todo_idx on public.todo_notes (todo_id);

create table public.shared_lists (
  id text primary key default gen_random_uuid()::text,
  list_id text not null,
  owner_id text not null,
  link_token text unique,
  link_enabled boolean not null default false,
  link_with_details boolean not null default false,
  created_at timestamptz not null default now(),
  unique (owner_id, list_id)
);

create table public.shared_list_members (
  id text primary key default gen_random_uuid()::text,
  shared_list_id text not null references public.shared_lists (id) on delete cascade,
  owner_id text not null,
  invited_email text not null default '',
  member_id text,
  status text not null default 'pending',
  can_view_details boolean not null default false,
  can_create boolean not null default false,
  can_edit boolean not null default false,
  created_at timestamptz not null default now(),
  constraint shared_list_members_status_check
    check (status in ('pending', 'accepted', 'declined', 'left'))
);
create index shared_list_members_list_idx on public.shared_list_members (shared_list_id);
create index shared_list_members_member_idx on public.shared_list_members (member_id);

create table public.time_entries (
  id text primary key default gen_random_uuid()::text,
  user_id text not null,
  task_id text not null,
  task_name text not null default '',
  list_id text,
  list_name text,
  root_list_id text,
  root_list_name text,
  list_hierarchy text,
  list_hierarchy_ids text[],
  started_at timestamptz not null,
  stopped_at timestamptz,
  paused_at timestamptz,
  paused_seconds integer not null default 0,
  duration_seconds integer,
  comment text,
  owner_team_id text,
  billable boolean,
  is_deleted boolean not null default false,
  updated_at timestamptz
);
create index time_entries_user_idx on public.time_entries (user_id);
create index time_entries_updated_at_idx on public.time_entries (updated_at);

create table public.templates (
  id text primary key,
  user_id text not null,
  parent_id text,
  sort_order integer not null default 0,
  text text,
  is_list boolean,
  is_done boolean,
  is_favorite boolean,
  theme_index integer,
  owner_team_id text,
  owner_is_explicit boolean,
  created_by text,
  billable boolean,
  is_deleted boolean not null default false,
  updated_at timestamptz
);
create index templates_user_idx on public.templates (user_id);
create index templates_owner_team_idx on public.templates (owner_team_id);

create table public.template_trash (
  id text primary key,
  user_id text not null,
  parent_id text,
  position integer not null default 0,
  node_data jsonb not null default '{}'::jsonb,
  deleted_at bigint not null default 0,
  owner_team_id text,
  is_deleted boolean not null default false,
  updated_at timestamptz
);
create index template_trash_user_idx on public.template_trash (user_id);

create table public.task_mails (
  id text primary key default gen_random_uuid()::text,
  user_id text not null,
  task_id text not null,
  direction text not null default 'in',
  from_address text not null default '',
  from_name text,
  to_addresses text[] not null default '{}',
  cc_addresses text[] not null default '{}',
  subject text not null default '',
  message_id text,
  in_reply_to text,
  references_ids text[],
  preview text,
  size_bytes bigint,
  has_attachments boolean not null default false,
  sent_at timestamptz not null default now(),
  html_path text,
  raw_path text,
  body_text text,
  read_at timestamptz,
  is_deleted boolean not null default false,
  created_at timestamptz not null default now()
);
create index task_mails_task_idx on public.task_mails (task_id);
create index task_mails_user_idx on public.task_mails (user_id);

create table public.mail_attachments (
  id text primary key default gen_random_uuid()::text,
  mail_id text not null references public.task_mails (id) on delete cascade,
  user_id text not null,
  task_id text not null,
  storage_path text not null,
  file_name text not null,
  file_size bigint not null default 0,
  mime_type text,
  content_id text,
  is_inline boolean not null default false,
  created_at timestamptz not null default now()
);
create index mail_attachments_mail_idx on public.mail_attachments (mail_id);

create table public.task_mail_reads (
  mail_id text not null references public.task_mails (id) on delete cascade,
  user_id text not null,
  read_at timestamptz not null default now(),
  primary key (mail_id, user_id)
);

create table public.email_blocklist (
  id text primary key default gen_random_uuid()::text,
  user_id text not null,
  address text not null,
  created_at timestamptz not null default now(),
  unique (user_id, address)
);

create table public.task_attachments (
  id text primary key default gen_random_uuid()::text,
  user_id text not null,
  task_id text not null,
  storage_path text not null,
  file_name text not null,
  file_size bigint not null default 0,
  mime_type text,
  created_at timestamptz not null default now()
);
create index task_attachments_task_idx on public.task_attachments (task_id);

create table public.partner_banners (
  id text primary key default gen_random_uuid()::text,
  title text not null,
  subtitle text,
  cta_label text,
  cta_url text not null,
  image_url text,
  bg_color text,
  text_color text,
  weight integer not null default 1,
  platforms text[] not null default '{all}',
  created_at timestamptz not null default now()
);

insert into public.partner_banners (id, title, subtitle, cta_label, cta_url, bg_color, text_color, weight, platforms)
values ('seed-banner-1', 'Plan your week', 'A sample partner banner', 'Learn more',
        'https://example.org/', '#1A1A2E', '#FFFFFF', 1, '{linux}');
