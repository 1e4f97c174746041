-- One row per user and team whose membership of that user changed (a role
-- set, a removal, leaving, joining, the team deleted): the user's devices
-- follow their rows over realtime and read their teams again, so an open
-- page locks, or the team's rows go, while the app runs. A row holds only the
-- team's id and the time; each user reads only their own rows and nobody
-- writes them but the trigger.
CREATE TABLE public.team_membership_changes (
    user_id uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
    id text NOT NULL,  -- the team's id
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    PRIMARY KEY (user_id, id)
);

ALTER TABLE public.team_membership_changes ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON TABLE public.team_membership_changes FROM PUBLIC, anon, authenticated;
GRANT SELECT ON TABLE public.team_membership_changes TO authenticated;
GRANT ALL ON TABLE public.team_membership_changes TO service_role;

CREATE POLICY team_membership_changes_aal ON public.team_membership_changes AS RESTRICTIVE TO authenticated
  USING ((SELECT internal.aal_ok() AS aal_ok));
CREATE POLICY team_membership_changes_own ON public.team_membership_changes FOR SELECT TO authenticated
  USING (user_id = auth.uid());

CREATE FUNCTION internal.note_membership_change(p_user uuid, p_team text) RETURNS void
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  -- An account being deleted gets no new row.
  insert into public.team_membership_changes (user_id, id, updated_at)
  select p_user, p_team, clock_timestamp()
   where exists (select 1 from auth.users u where u.id = p_user)
  on conflict (user_id, id) do update set updated_at = excluded.updated_at;
$$;

REVOKE ALL ON FUNCTION internal.note_membership_change(uuid, text) FROM PUBLIC;

-- Only accepted memberships count: an invitation is no membership yet, and
-- its row may name an account before that account confirmed the address.
CREATE FUNCTION internal.membership_changed() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if tg_op = 'UPDATE' and new.role is not distinct from old.role and new.status is not distinct from old.status
     and new.user_id is not distinct from old.user_id and new.team_id is not distinct from old.team_id then
    return null;
  end if;
  if tg_op <> 'INSERT' and old.user_id is not null and old.status = 'accepted' then
    perform internal.note_membership_change(old.user_id, old.team_id);
  end if;
  if tg_op <> 'DELETE' and new.user_id is not null and new.status = 'accepted' then
    perform internal.note_membership_change(new.user_id, new.team_id);
  end if;
  return null;
end $$;

REVOKE ALL ON FUNCTION internal.membership_changed() FROM PUBLIC;

CREATE TRIGGER membership_changed AFTER INSERT OR DELETE OR UPDATE ON internal.team_members
  FOR EACH ROW EXECUTE FUNCTION internal.membership_changed();

-- Realtime reads the table from the publication (see 003_rules.sql).
do $$
declare
  v_publication text := coalesce(nullif(current_setting('tamlo.realtime_publication', true), ''), 'tamlo_realtime');
begin
  if not exists (select 1 from pg_publication p where p.pubname = v_publication) then
    raise notice 'no publication "%": add public.team_membership_changes to your publication by hand', v_publication;
    return;
  end if;
  if not exists (select 1 from pg_publication_tables p where p.pubname = v_publication
                  and p.schemaname = 'public' and p.tablename = 'team_membership_changes') then
    execute format('alter publication %I add table public.team_membership_changes', v_publication);
  end if;
end $$;
