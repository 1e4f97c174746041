-- Trust boundaries of accounts: a deleted account's token reaches nothing,
-- an attachment row names only a file its writer may name, a taken time
-- entry id looks like a fresh one, and the folders of team tasks a deleted
-- account leaves behind stay with the team.
set local check_function_bodies = false;

-- A token outlives its account by up to an hour: the account must still
-- exist. Every table's aal policy, the file rules and the procedures ask this.
CREATE OR REPLACE FUNCTION internal.aal_ok() RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select auth.uid() is null
      or (exists (select 1 from auth.users u where u.id = auth.uid())
          and (coalesce(auth.jwt() ->> 'aal', '') = 'aal2'
               or not exists (select 1 from auth.mfa_factors f
                               where f.user_id = auth.uid() and f.status = 'verified')))
$$;

CREATE OR REPLACE FUNCTION internal.require_aal() RETURNS void
    LANGUAGE plpgsql STABLE
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is not null and not exists (select 1 from auth.users u where u.id = auth.uid()) then
    raise exception 'this account no longer exists (user_not_found)' using errcode = '42501';
  end if;
  if not internal.aal_ok() then
    raise exception 'a second factor is required (insufficient_aal)' using errcode = '42501';
  end if;
end $$;

-- Team-task folders of a deleted account: "<former_user>/<task_id>/…" now
-- belongs to the team task its heir holds.
CREATE TABLE internal.inherited_folders (
    former_user uuid NOT NULL,
    task_id text NOT NULL,
    heir uuid NOT NULL,
    PRIMARY KEY (former_user, task_id)
);

-- As before, and an inherited folder counts as its heir's.
CREATE OR REPLACE FUNCTION storage.team_of_object(p_name text) RETURNS text
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select k.team from (
    select internal.task_team_for(o.folder_user, o.task) as team
      from (select internal.user_id_of(split_part(p_name, '/', 1)) as folder_user, split_part(p_name, '/', 2) as task
            union all
            select h.heir, h.task_id from internal.inherited_folders h
             where h.former_user = internal.user_id_of(split_part(p_name, '/', 1))
               and h.task_id = split_part(p_name, '/', 2)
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

-- The file an attachment row of the caller names: one in the caller's own
-- folder, or, for a team task, one the team's file rules let the caller
-- write and that belongs to that same team. Export and account deletion take
-- a row's file on its word, so a row must not name anybody else's.
CREATE FUNCTION internal.attachment_path_ok(p_path text, p_task text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select coalesce(auth.uid() is not null and position('/' in p_path) > 1
      and p_path !~ '(^|/)\.{0,2}(/|$)'
      and (split_part(p_path, '/', 1) = auth.uid()::text
           or (storage.may_write(p_path)
               and case when split_part(p_path, '/', 1) = 'teams' then split_part(p_path, '/', 2)
                        else storage.team_of_object(p_path) end
                   = internal.task_team_for(auth.uid(), p_task))), false)
$$;

REVOKE ALL ON FUNCTION internal.attachment_path_ok(text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION internal.attachment_path_ok(text, text) TO authenticated, service_role;

CREATE POLICY task_attachments_path ON public.task_attachments AS RESTRICTIVE TO authenticated
  USING (true) WITH CHECK (internal.attachment_path_ok(storage_path, task_id));

-- Time entries are keyed by id alone, so an id another account holds would
-- answer differently from a fresh one: such an insert gets a new id instead.
CREATE FUNCTION internal.fresh_time_entry_id() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if exists (select 1 from public.time_entries e where e.id = new.id and e.user_id <> new.user_id) then
    new.id := gen_random_uuid()::text;
  end if;
  return new;
end $$;

CREATE TRIGGER fresh_time_entry_id BEFORE INSERT ON public.time_entries
  FOR EACH ROW EXECUTE FUNCTION internal.fresh_time_entry_id();
