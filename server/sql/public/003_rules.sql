-- Triggers, row rules and grants.

-- Team memberships as a member sees them: an invitation to a confirmed
-- address of the caller shows the caller as its user.
CREATE VIEW public.team_members WITH (security_invoker='true') AS
 SELECT m.id,
    m.team_id,
    m.invited_email,
    m.role,
    m.status,
        CASE
            WHEN (m.status <> 'pending'::text) THEN m.user_id
            WHEN ((m.invited_email <> ''::text) AND (m.invited_email = internal.confirmed_email())) THEN auth.uid()
            ELSE NULL::uuid
        END AS user_id,
    m.created_at
   FROM internal.team_members m;

ALTER TABLE ONLY public.team_members ALTER COLUMN created_at SET DEFAULT now();

ALTER TABLE ONLY public.team_members ALTER COLUMN id SET DEFAULT (gen_random_uuid())::text;

ALTER TABLE ONLY public.team_members ALTER COLUMN invited_email SET DEFAULT ''::text;

ALTER TABLE ONLY public.team_members ALTER COLUMN role SET DEFAULT 'member'::text;

ALTER TABLE ONLY public.team_members ALTER COLUMN status SET DEFAULT 'pending'::text;

-- A hosted project opens every new table, sequence and function of public to
-- its request roles; they keep only what the grants below give them.
REVOKE ALL ON ALL TABLES IN SCHEMA public FROM anon, authenticated;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM anon, authenticated;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA public FROM PUBLIC, anon, authenticated;

CREATE TRIGGER mfa_factors_profile AFTER INSERT OR DELETE OR UPDATE ON auth.mfa_factors FOR EACH ROW EXECUTE FUNCTION internal.sync_mfa_enabled();

CREATE TRIGGER create_profile AFTER INSERT ON auth.users FOR EACH ROW EXECUTE FUNCTION internal.create_profile();

REVOKE ALL ON FUNCTION internal.aal_ok() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.aal_ok() TO anon;
GRANT ALL ON FUNCTION internal.aal_ok() TO authenticated;
GRANT ALL ON FUNCTION internal.aal_ok() TO service_role;

REVOKE ALL ON FUNCTION internal.account_of(p_address text) FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.add_team_creator() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.add_team_creator() TO anon;
GRANT ALL ON FUNCTION internal.add_team_creator() TO authenticated;
GRANT ALL ON FUNCTION internal.add_team_creator() TO service_role;

REVOKE ALL ON FUNCTION internal.api_key_owner(p_key text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.api_key_owner(p_key text) TO anon;
GRANT ALL ON FUNCTION internal.api_key_owner(p_key text) TO authenticated;
GRANT ALL ON FUNCTION internal.api_key_owner(p_key text) TO service_role;

REVOKE ALL ON FUNCTION internal.cap_display_name() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.cap_list_title() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.cap_team_name() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.capped_name(p_text text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.capped_name(p_text text) TO anon;
GRANT ALL ON FUNCTION internal.capped_name(p_text text) TO authenticated;
GRANT ALL ON FUNCTION internal.capped_name(p_text text) TO service_role;

REVOKE ALL ON FUNCTION internal.claim_team_invitation() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.claim_team_invitation() TO anon;
GRANT ALL ON FUNCTION internal.claim_team_invitation() TO authenticated;
GRANT ALL ON FUNCTION internal.claim_team_invitation() TO service_role;

REVOKE ALL ON FUNCTION internal.confirmed_email() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.confirmed_email() TO authenticated;
GRANT ALL ON FUNCTION internal.confirmed_email() TO service_role;
GRANT ALL ON FUNCTION internal.confirmed_email() TO anon;

REVOKE ALL ON FUNCTION internal.create_api_key_checked(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.create_api_key_checked(p_name text) TO service_role;

REVOKE ALL ON FUNCTION internal.create_profile() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.create_profile() TO anon;
GRANT ALL ON FUNCTION internal.create_profile() TO authenticated;
GRANT ALL ON FUNCTION internal.create_profile() TO service_role;

REVOKE ALL ON FUNCTION internal.fill_team_member_user() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.fill_team_member_user() TO anon;
GRANT ALL ON FUNCTION internal.fill_team_member_user() TO authenticated;
GRANT ALL ON FUNCTION internal.fill_team_member_user() TO service_role;

REVOKE ALL ON FUNCTION internal.fill_time_entry_team() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.fill_time_entry_team() TO anon;
GRANT ALL ON FUNCTION internal.fill_time_entry_team() TO authenticated;
GRANT ALL ON FUNCTION internal.fill_time_entry_team() TO service_role;

REVOKE ALL ON FUNCTION internal.finish_stamps() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.finish_stamps() TO anon;
GRANT ALL ON FUNCTION internal.finish_stamps() TO authenticated;
GRANT ALL ON FUNCTION internal.finish_stamps() TO service_role;

REVOKE ALL ON FUNCTION internal.get_mail_address_checked(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.get_mail_address_checked(p_id text) TO service_role;

REVOKE ALL ON FUNCTION internal.get_pending_shared_invitations_checked() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.get_shared_list_owners_checked() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.get_team_member_profiles_checked(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.get_team_member_profiles_checked(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.get_user_avatar_checked(target_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.get_user_avatar_checked(target_id uuid) TO service_role;

REVOKE ALL ON FUNCTION internal.guard_shared_member_change() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.guard_shared_member_change() TO anon;
GRANT ALL ON FUNCTION internal.guard_shared_member_change() TO authenticated;
GRANT ALL ON FUNCTION internal.guard_shared_member_change() TO service_role;

REVOKE ALL ON FUNCTION internal.guard_shared_note_change() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.guard_shared_note_change() TO anon;
GRANT ALL ON FUNCTION internal.guard_shared_note_change() TO authenticated;
GRANT ALL ON FUNCTION internal.guard_shared_note_change() TO service_role;

REVOKE ALL ON FUNCTION internal.guard_shared_todo_change() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.guard_shared_todo_change() TO anon;
GRANT ALL ON FUNCTION internal.guard_shared_todo_change() TO authenticated;
GRANT ALL ON FUNCTION internal.guard_shared_todo_change() TO service_role;

REVOKE ALL ON FUNCTION internal.guard_team_member_change() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.guard_team_member_change() TO anon;
GRANT ALL ON FUNCTION internal.guard_team_member_change() TO authenticated;
GRANT ALL ON FUNCTION internal.guard_team_member_change() TO service_role;

REVOKE ALL ON FUNCTION internal.hash_api_secret(p_secret text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.hash_api_secret(p_secret text) TO anon;
GRANT ALL ON FUNCTION internal.hash_api_secret(p_secret text) TO authenticated;
GRANT ALL ON FUNCTION internal.hash_api_secret(p_secret text) TO service_role;

REVOKE ALL ON FUNCTION internal.inbound_mail_domain() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.inbound_mail_domain() TO anon;
GRANT ALL ON FUNCTION internal.inbound_mail_domain() TO authenticated;
GRANT ALL ON FUNCTION internal.inbound_mail_domain() TO service_role;

REVOKE ALL ON FUNCTION internal.is_plain_address(p_address text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_plain_address(p_address text) TO anon;
GRANT ALL ON FUNCTION internal.is_plain_address(p_address text) TO authenticated;
GRANT ALL ON FUNCTION internal.is_plain_address(p_address text) TO service_role;

REVOKE ALL ON FUNCTION internal.is_provisional(p_stamp timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_provisional(p_stamp timestamp with time zone) TO anon;
GRANT ALL ON FUNCTION internal.is_provisional(p_stamp timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.is_provisional(p_stamp timestamp with time zone) TO service_role;

REVOKE ALL ON FUNCTION internal.is_team_admin(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_team_admin(p_team text) TO anon;
GRANT ALL ON FUNCTION internal.is_team_admin(p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.is_team_admin(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.is_team_member(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_team_member(p_team text) TO anon;
GRANT ALL ON FUNCTION internal.is_team_member(p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.is_team_member(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.is_team_writer(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.is_team_writer(p_team text) TO anon;
GRANT ALL ON FUNCTION internal.is_team_writer(p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.is_team_writer(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.list_subtree(p_owner uuid, p_list text, p_with_deleted boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.list_subtree(p_owner uuid, p_list text, p_with_deleted boolean) TO anon;
GRANT ALL ON FUNCTION internal.list_subtree(p_owner uuid, p_list text, p_with_deleted boolean) TO authenticated;
GRANT ALL ON FUNCTION internal.list_subtree(p_owner uuid, p_list text, p_with_deleted boolean) TO service_role;

REVOKE ALL ON FUNCTION internal.lower_blocked_address() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.lower_blocked_address() TO anon;
GRANT ALL ON FUNCTION internal.lower_blocked_address() TO authenticated;
GRANT ALL ON FUNCTION internal.lower_blocked_address() TO service_role;

REVOKE ALL ON FUNCTION internal.may_read_task_row(p_user uuid, p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.may_read_task_row(p_user uuid, p_team text) TO anon;
GRANT ALL ON FUNCTION internal.may_read_task_row(p_user uuid, p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.may_read_task_row(p_user uuid, p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.may_write_task_row(p_user uuid, p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.may_write_task_row(p_user uuid, p_team text) TO anon;
GRANT ALL ON FUNCTION internal.may_write_task_row(p_user uuid, p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.may_write_task_row(p_user uuid, p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.move_stamps(p_from timestamp with time zone, p_to timestamp with time zone, p_count bigint) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.move_stamps(p_from timestamp with time zone, p_to timestamp with time zone, p_count bigint) TO anon;
GRANT ALL ON FUNCTION internal.move_stamps(p_from timestamp with time zone, p_to timestamp with time zone, p_count bigint) TO authenticated;
GRANT ALL ON FUNCTION internal.move_stamps(p_from timestamp with time zone, p_to timestamp with time zone, p_count bigint) TO service_role;

REVOKE ALL ON FUNCTION internal.new_api_secret() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.new_api_secret() TO anon;
GRANT ALL ON FUNCTION internal.new_api_secret() TO authenticated;
GRANT ALL ON FUNCTION internal.new_api_secret() TO service_role;

REVOKE ALL ON FUNCTION internal.next_base(p_last timestamp with time zone, p_count bigint) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.next_base(p_last timestamp with time zone, p_count bigint) TO anon;
GRANT ALL ON FUNCTION internal.next_base(p_last timestamp with time zone, p_count bigint) TO authenticated;
GRANT ALL ON FUNCTION internal.next_base(p_last timestamp with time zone, p_count bigint) TO service_role;

REVOKE ALL ON FUNCTION internal.next_stamp() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.next_stamp() TO service_role;

REVOKE ALL ON FUNCTION internal.normalise_shared_invitation() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.normalise_shared_invitation() TO anon;
GRANT ALL ON FUNCTION internal.normalise_shared_invitation() TO authenticated;
GRANT ALL ON FUNCTION internal.normalise_shared_invitation() TO service_role;

REVOKE ALL ON FUNCTION internal.other_admin_exists(p_team text, p_member text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.other_admin_exists(p_team text, p_member text) TO anon;
GRANT ALL ON FUNCTION internal.other_admin_exists(p_team text, p_member text) TO authenticated;
GRANT ALL ON FUNCTION internal.other_admin_exists(p_team text, p_member text) TO service_role;

REVOKE ALL ON FUNCTION internal.owners_sharing_with_me() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.owners_sharing_with_me() TO anon;
GRANT ALL ON FUNCTION internal.owners_sharing_with_me() TO authenticated;
GRANT ALL ON FUNCTION internal.owners_sharing_with_me() TO service_role;

REVOKE ALL ON FUNCTION internal.owns_shared_list(p_list text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.owns_shared_list(p_list text) TO anon;
GRANT ALL ON FUNCTION internal.owns_shared_list(p_list text) TO authenticated;
GRANT ALL ON FUNCTION internal.owns_shared_list(p_list text) TO service_role;

REVOKE ALL ON FUNCTION internal.provisional_base() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.provisional_base() TO anon;
GRANT ALL ON FUNCTION internal.provisional_base() TO authenticated;
GRANT ALL ON FUNCTION internal.provisional_base() TO service_role;

REVOKE ALL ON FUNCTION internal.provisional_stamp(p_table text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.provisional_stamp(p_table text) TO anon;
GRANT ALL ON FUNCTION internal.provisional_stamp(p_table text) TO authenticated;
GRANT ALL ON FUNCTION internal.provisional_stamp(p_table text) TO service_role;

REVOKE ALL ON FUNCTION internal.publish_reservation(p_stamp timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.publish_reservation(p_stamp timestamp with time zone) TO anon;
GRANT ALL ON FUNCTION internal.publish_reservation(p_stamp timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.publish_reservation(p_stamp timestamp with time zone) TO service_role;

REVOKE ALL ON FUNCTION internal.require_aal() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.require_aal() TO anon;
GRANT ALL ON FUNCTION internal.require_aal() TO authenticated;
GRANT ALL ON FUNCTION internal.require_aal() TO service_role;

REVOKE ALL ON FUNCTION internal.reservation() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.reservation() TO anon;
GRANT ALL ON FUNCTION internal.reservation() TO authenticated;
GRANT ALL ON FUNCTION internal.reservation() TO service_role;

REVOKE ALL ON FUNCTION internal.revoke_api_key_checked(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.revoke_api_key_checked(p_id text) TO service_role;

REVOKE ALL ON FUNCTION internal.rotate_api_key_checked(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.rotate_api_key_checked(p_id text) TO service_role;

REVOKE ALL ON FUNCTION internal.setting(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.setting(p_name text) TO anon;
GRANT ALL ON FUNCTION internal.setting(p_name text) TO authenticated;
GRANT ALL ON FUNCTION internal.setting(p_name text) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_file_readable(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_file_readable(p_name text) TO anon;
GRANT ALL ON FUNCTION internal.shared_file_readable(p_name text) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_file_readable(p_name text) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_list_access(p_list_id text, p_owner_id uuid, OUT may_view_details boolean, OUT may_edit boolean, OUT may_create boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_list_access(p_list_id text, p_owner_id uuid, OUT may_view_details boolean, OUT may_edit boolean, OUT may_create boolean) TO anon;
GRANT ALL ON FUNCTION internal.shared_list_access(p_list_id text, p_owner_id uuid, OUT may_view_details boolean, OUT may_edit boolean, OUT may_create boolean) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_list_access(p_list_id text, p_owner_id uuid, OUT may_view_details boolean, OUT may_edit boolean, OUT may_create boolean) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_list_member_of(p_list text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_list_member_of(p_list text) TO anon;
GRANT ALL ON FUNCTION internal.shared_list_member_of(p_list text) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_list_member_of(p_list text) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_row_edit_right(p_owner uuid, p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_row_edit_right(p_owner uuid, p_id text) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_row_edit_right(p_owner uuid, p_id text) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_row_rights(p_owner uuid, p_id text, p_parent text, OUT may_view_details boolean, OUT may_edit boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_row_rights(p_owner uuid, p_id text, p_parent text, OUT may_view_details boolean, OUT may_edit boolean) TO anon;
GRANT ALL ON FUNCTION internal.shared_row_rights(p_owner uuid, p_id text, p_parent text, OUT may_view_details boolean, OUT may_edit boolean) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_row_rights(p_owner uuid, p_id text, p_parent text, OUT may_view_details boolean, OUT may_edit boolean) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_task_rights(p_owner uuid, p_task text, OUT may_view_details boolean, OUT may_edit boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_task_rights(p_owner uuid, p_task text, OUT may_view_details boolean, OUT may_edit boolean) TO anon;
GRANT ALL ON FUNCTION internal.shared_task_rights(p_owner uuid, p_task text, OUT may_view_details boolean, OUT may_edit boolean) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_task_rights(p_owner uuid, p_task text, OUT may_view_details boolean, OUT may_edit boolean) TO service_role;

REVOKE ALL ON FUNCTION internal.shares_team_with(p_user uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shares_team_with(p_user uuid) TO anon;
GRANT ALL ON FUNCTION internal.shares_team_with(p_user uuid) TO authenticated;
GRANT ALL ON FUNCTION internal.shares_team_with(p_user uuid) TO service_role;

REVOKE ALL ON FUNCTION internal.stamp_range(OUT lo timestamp with time zone, OUT hi timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.stamp_range(OUT lo timestamp with time zone, OUT hi timestamp with time zone) TO anon;
GRANT ALL ON FUNCTION internal.stamp_range(OUT lo timestamp with time zone, OUT hi timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.stamp_range(OUT lo timestamp with time zone, OUT hi timestamp with time zone) TO service_role;

REVOKE ALL ON FUNCTION internal.stamp_updated_at() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.stamp_updated_at() TO anon;
GRANT ALL ON FUNCTION internal.stamp_updated_at() TO authenticated;
GRANT ALL ON FUNCTION internal.stamp_updated_at() TO service_role;

REVOKE ALL ON FUNCTION internal.sync_mfa_enabled() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.sync_mfa_enabled() TO anon;
GRANT ALL ON FUNCTION internal.sync_mfa_enabled() TO authenticated;
GRANT ALL ON FUNCTION internal.sync_mfa_enabled() TO service_role;

REVOKE ALL ON FUNCTION internal.task_team_for(p_user uuid, p_task text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.task_team_for(p_user uuid, p_task text) TO authenticated;
GRANT ALL ON FUNCTION internal.task_team_for(p_user uuid, p_task text) TO service_role;

REVOKE ALL ON FUNCTION internal.team_role(p_team text, p_user uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.team_role(p_team text, p_user uuid) TO anon;
GRANT ALL ON FUNCTION internal.team_role(p_team text, p_user uuid) TO authenticated;
GRANT ALL ON FUNCTION internal.team_role(p_team text, p_user uuid) TO service_role;

REVOKE ALL ON FUNCTION internal.team_task_readable(p_user uuid, p_task text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.team_task_readable(p_user uuid, p_task text) TO authenticated;
GRANT ALL ON FUNCTION internal.team_task_readable(p_user uuid, p_task text) TO service_role;

REVOKE ALL ON FUNCTION internal.time_entry_ids_taken(p_ids text[]) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.time_entry_ids_taken(p_ids text[]) TO authenticated;

REVOKE ALL ON FUNCTION internal.user_in_team(p_user uuid, p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.user_in_team(p_user uuid, p_team text) TO anon;
GRANT ALL ON FUNCTION internal.user_in_team(p_user uuid, p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.user_in_team(p_user uuid, p_team text) TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE internal.team_members TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE internal.team_members TO service_role;

CREATE TRIGGER fill_team_member_user BEFORE INSERT ON internal.team_members FOR EACH ROW EXECUTE FUNCTION internal.fill_team_member_user();

CREATE TRIGGER guard_team_member_change BEFORE DELETE OR UPDATE ON internal.team_members FOR EACH ROW EXECUTE FUNCTION internal.guard_team_member_change();

CREATE TRIGGER h_claim_team_invitation BEFORE UPDATE ON internal.team_members FOR EACH ROW EXECUTE FUNCTION internal.claim_team_invitation();

CREATE POLICY team_members_aal ON internal.team_members AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY team_members_delete ON internal.team_members FOR DELETE TO authenticated USING (internal.is_team_admin(team_id));

CREATE POLICY team_members_insert ON internal.team_members FOR INSERT TO authenticated WITH CHECK ((internal.is_team_admin(team_id) AND (status = 'pending'::text) AND (user_id IS NULL)));

CREATE POLICY team_members_select ON internal.team_members FOR SELECT TO authenticated USING ((internal.is_team_member(team_id) OR (user_id = auth.uid()) OR ((invited_email <> ''::text) AND (invited_email = internal.confirmed_email()))));

CREATE POLICY team_members_update ON internal.team_members FOR UPDATE TO authenticated USING ((internal.is_team_admin(team_id) OR (user_id = auth.uid()) OR ((invited_email <> ''::text) AND (invited_email = internal.confirmed_email())))) WITH CHECK ((internal.is_team_admin(team_id) OR (user_id = auth.uid()) OR ((invited_email <> ''::text) AND (invited_email = internal.confirmed_email()))));

GRANT UPDATE(avatar_path) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(avatar_url) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(display_name) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(mail_ai_summary) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(mail_notify_new_task) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(mail_signature) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(settings_locale) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(settings_root_color_bottom) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(settings_root_color_top) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(settings_root_theme_index) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(settings_theme_mode) ON TABLE public.profiles TO authenticated;

GRANT UPDATE(is_deleted) ON TABLE public.task_mails TO authenticated;

GRANT UPDATE(read_at) ON TABLE public.task_mails TO authenticated;

REVOKE ALL ON FUNCTION public.api_lists(p_key text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.api_lists(p_key text) TO anon;
GRANT ALL ON FUNCTION public.api_lists(p_key text) TO authenticated;
GRANT ALL ON FUNCTION public.api_lists(p_key text) TO service_role;

REVOKE ALL ON FUNCTION public.create_api_key(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.create_api_key(p_name text) TO authenticated;
GRANT ALL ON FUNCTION public.create_api_key(p_name text) TO service_role;

REVOKE ALL ON FUNCTION public.get_mail_address(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_mail_address(p_id text) TO authenticated;
GRANT ALL ON FUNCTION public.get_mail_address(p_id text) TO service_role;

REVOKE ALL ON FUNCTION public.get_pending_shared_invitations() FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_pending_shared_invitations() TO authenticated;
GRANT ALL ON FUNCTION public.get_pending_shared_invitations() TO service_role;

REVOKE ALL ON FUNCTION public.get_shared_list_by_token(p_token text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_shared_list_by_token(p_token text) TO anon;
GRANT ALL ON FUNCTION public.get_shared_list_by_token(p_token text) TO authenticated;
GRANT ALL ON FUNCTION public.get_shared_list_by_token(p_token text) TO service_role;

REVOKE ALL ON FUNCTION public.get_shared_list_owners() FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_shared_list_owners() TO authenticated;
GRANT ALL ON FUNCTION public.get_shared_list_owners() TO service_role;

REVOKE ALL ON FUNCTION public.get_shared_list_tree(p_list_id text, p_owner_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_shared_list_tree(p_list_id text, p_owner_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_shared_list_tree(p_list_id text, p_owner_id uuid) TO service_role;

REVOKE ALL ON FUNCTION public.get_team_member_profiles(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_team_member_profiles(p_team text) TO authenticated;
GRANT ALL ON FUNCTION public.get_team_member_profiles(p_team text) TO service_role;

REVOKE ALL ON FUNCTION public.get_user_avatar(target_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.get_user_avatar(target_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.get_user_avatar(target_id uuid) TO service_role;

REVOKE ALL ON FUNCTION public.import_user_tables(p_tables jsonb, p_device text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.import_user_tables(p_tables jsonb, p_device text) TO authenticated;

REVOKE ALL ON FUNCTION public.push_shared_list_nodes(p_list_id text, p_owner_id uuid, p_nodes jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION public.push_shared_list_nodes(p_list_id text, p_owner_id uuid, p_nodes jsonb) TO authenticated;
GRANT ALL ON FUNCTION public.push_shared_list_nodes(p_list_id text, p_owner_id uuid, p_nodes jsonb) TO service_role;

REVOKE ALL ON FUNCTION public.revoke_api_key(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.revoke_api_key(p_id text) TO authenticated;
GRANT ALL ON FUNCTION public.revoke_api_key(p_id text) TO service_role;

REVOKE ALL ON FUNCTION public.rotate_api_key(p_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.rotate_api_key(p_id text) TO authenticated;
GRANT ALL ON FUNCTION public.rotate_api_key(p_id text) TO service_role;

GRANT SELECT ON TABLE public.api_keys TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.api_keys TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.email_blocklist TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.email_blocklist TO service_role;

GRANT SELECT,DELETE ON TABLE public.mail_attachments TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.mail_attachments TO service_role;

GRANT SELECT ON TABLE public.partner_banners TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.partner_banners TO service_role;
GRANT SELECT ON TABLE public.partner_banners TO anon;

GRANT SELECT ON TABLE public.profiles TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.profiles TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.shared_list_members TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.shared_list_members TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.shared_lists TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.shared_lists TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.task_attachments TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.task_attachments TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.task_mail_reads TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.task_mail_reads TO service_role;

GRANT SELECT,DELETE ON TABLE public.task_mails TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.task_mails TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.team_members TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.team_members TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.teams TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.teams TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.template_trash TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.template_trash TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.templates TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.templates TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.time_entries TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.time_entries TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todo_notes TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todo_notes TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todo_trash TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todo_trash TO service_role;

GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todos TO authenticated;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE public.todos TO service_role;

CREATE POLICY api_keys_aal ON public.api_keys AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY api_keys_select ON public.api_keys FOR SELECT TO authenticated USING ((user_id = auth.uid()));

CREATE TRIGGER email_blocklist_lower BEFORE INSERT OR UPDATE OF address ON public.email_blocklist FOR EACH ROW EXECUTE FUNCTION internal.lower_blocked_address();

CREATE POLICY email_blocklist_aal ON public.email_blocklist AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY email_blocklist_own ON public.email_blocklist TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE POLICY mail_attachments_aal ON public.mail_attachments AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY mail_attachments_own ON public.mail_attachments TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE POLICY mail_attachments_team_select ON public.mail_attachments FOR SELECT TO authenticated USING (internal.team_task_readable(user_id, task_id));

CREATE POLICY partner_banners_read ON public.partner_banners FOR SELECT TO anon, authenticated USING (true);

CREATE TRIGGER cap_display_name BEFORE INSERT OR UPDATE OF display_name ON public.profiles FOR EACH ROW EXECUTE FUNCTION internal.cap_display_name();

CREATE POLICY profiles_aal ON public.profiles AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY profiles_select ON public.profiles FOR SELECT TO authenticated USING (((id = auth.uid()) OR internal.shares_team_with(id)));

CREATE POLICY profiles_update ON public.profiles FOR UPDATE TO authenticated USING ((id = auth.uid())) WITH CHECK ((id = auth.uid()));

CREATE TRIGGER guard_shared_member_change BEFORE UPDATE ON public.shared_list_members FOR EACH ROW EXECUTE FUNCTION internal.guard_shared_member_change();

CREATE TRIGGER normalise_shared_invitation BEFORE INSERT ON public.shared_list_members FOR EACH ROW EXECUTE FUNCTION internal.normalise_shared_invitation();

CREATE POLICY shared_list_members_aal ON public.shared_list_members AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY shared_list_members_invitee_select ON public.shared_list_members FOR SELECT TO authenticated USING (((member_id = auth.uid()) OR ((invited_email <> ''::text) AND (invited_email = internal.confirmed_email()))));

CREATE POLICY shared_list_members_invitee_update ON public.shared_list_members FOR UPDATE TO authenticated USING (((member_id = auth.uid()) OR ((member_id IS NULL) AND (invited_email <> ''::text) AND (invited_email = internal.confirmed_email())))) WITH CHECK ((member_id = auth.uid()));

CREATE POLICY shared_list_members_owner_delete ON public.shared_list_members FOR DELETE TO authenticated USING (internal.owns_shared_list(shared_list_id));

CREATE POLICY shared_list_members_owner_insert ON public.shared_list_members FOR INSERT TO authenticated WITH CHECK ((internal.owns_shared_list(shared_list_id) AND (owner_id = auth.uid()) AND (status = 'pending'::text) AND (member_id IS NULL)));

CREATE POLICY shared_list_members_owner_select ON public.shared_list_members FOR SELECT TO authenticated USING (internal.owns_shared_list(shared_list_id));

CREATE POLICY shared_list_members_owner_update ON public.shared_list_members FOR UPDATE TO authenticated USING (internal.owns_shared_list(shared_list_id)) WITH CHECK ((internal.owns_shared_list(shared_list_id) AND (owner_id = auth.uid())));

CREATE POLICY shared_lists_aal ON public.shared_lists AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY shared_lists_member_select ON public.shared_lists FOR SELECT TO authenticated USING (internal.shared_list_member_of(id));

CREATE POLICY shared_lists_owner ON public.shared_lists TO authenticated USING ((owner_id = auth.uid())) WITH CHECK ((owner_id = auth.uid()));

CREATE POLICY task_attachments_aal ON public.task_attachments AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY task_attachments_own ON public.task_attachments TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE POLICY task_attachments_shared_select ON public.task_attachments FOR SELECT TO authenticated USING (((user_id IN ( SELECT internal.owners_sharing_with_me() AS owners_sharing_with_me)) AND COALESCE((internal.shared_task_rights(user_id, task_id)).may_view_details, false)));

CREATE POLICY task_attachments_team_select ON public.task_attachments FOR SELECT TO authenticated USING (internal.team_task_readable(user_id, task_id));

CREATE POLICY task_mail_reads_aal ON public.task_mail_reads AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY task_mail_reads_delete ON public.task_mail_reads FOR DELETE TO authenticated USING ((user_id = auth.uid()));

CREATE POLICY task_mail_reads_insert ON public.task_mail_reads FOR INSERT TO authenticated WITH CHECK (((user_id = auth.uid()) AND (EXISTS ( SELECT 1
   FROM public.task_mails m
  WHERE (m.id = task_mail_reads.mail_id)))));

CREATE POLICY task_mail_reads_select ON public.task_mail_reads FOR SELECT TO authenticated USING ((user_id = auth.uid()));

CREATE POLICY task_mail_reads_update ON public.task_mail_reads FOR UPDATE TO authenticated USING ((user_id = auth.uid())) WITH CHECK (((user_id = auth.uid()) AND (EXISTS ( SELECT 1
   FROM public.task_mails m
  WHERE (m.id = task_mail_reads.mail_id)))));

CREATE POLICY task_mails_aal ON public.task_mails AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY task_mails_own ON public.task_mails TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE POLICY task_mails_team_select ON public.task_mails FOR SELECT TO authenticated USING (internal.team_task_readable(user_id, task_id));

CREATE TRIGGER add_team_creator AFTER INSERT ON public.teams FOR EACH ROW EXECUTE FUNCTION internal.add_team_creator();

CREATE TRIGGER cap_team_name BEFORE INSERT OR UPDATE OF name ON public.teams FOR EACH ROW EXECUTE FUNCTION internal.cap_team_name();

CREATE POLICY teams_aal ON public.teams AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY teams_delete ON public.teams FOR DELETE TO authenticated USING (internal.is_team_admin(id));

CREATE POLICY teams_insert ON public.teams FOR INSERT TO authenticated WITH CHECK ((created_by = auth.uid()));

CREATE POLICY teams_select ON public.teams FOR SELECT TO authenticated USING (((created_by = auth.uid()) OR internal.is_team_member(id)));

CREATE POLICY teams_update ON public.teams FOR UPDATE TO authenticated USING (internal.is_team_admin(id)) WITH CHECK (internal.is_team_admin(id));

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.template_trash FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY template_trash_aal ON public.template_trash AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY template_trash_delete ON public.template_trash FOR DELETE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY template_trash_insert ON public.template_trash FOR INSERT TO authenticated WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY template_trash_select ON public.template_trash FOR SELECT TO authenticated USING (internal.may_read_task_row(user_id, owner_team_id));

CREATE POLICY template_trash_update ON public.template_trash FOR UPDATE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id)) WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.templates FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY templates_aal ON public.templates AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY templates_delete ON public.templates FOR DELETE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY templates_insert ON public.templates FOR INSERT TO authenticated WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY templates_select ON public.templates FOR SELECT TO authenticated USING (internal.may_read_task_row(user_id, owner_team_id));

CREATE POLICY templates_update ON public.templates FOR UPDATE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id)) WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

CREATE TRIGGER fill_time_entry_team BEFORE INSERT OR UPDATE ON public.time_entries FOR EACH ROW WHEN ((internal.setting('tamlo.rewriting'::text) IS DISTINCT FROM 'on'::text)) EXECUTE FUNCTION internal.fill_time_entry_team();

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.time_entries FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY time_entries_aal ON public.time_entries AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY time_entries_own ON public.time_entries TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE TRIGGER guard_shared_note_change BEFORE UPDATE ON public.todo_notes FOR EACH ROW EXECUTE FUNCTION internal.guard_shared_note_change();

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.todo_notes FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY todo_notes_aal ON public.todo_notes AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY todo_notes_delete ON public.todo_notes FOR DELETE TO authenticated USING ((user_id = auth.uid()));

CREATE POLICY todo_notes_insert ON public.todo_notes FOR INSERT TO authenticated WITH CHECK (((user_id = auth.uid()) AND ((owner_team_id IS NULL) OR internal.is_team_writer(owner_team_id))));

CREATE POLICY todo_notes_select ON public.todo_notes FOR SELECT TO authenticated USING (((user_id = auth.uid()) OR ((NOT is_private) AND internal.is_team_writer(owner_team_id))));

CREATE POLICY todo_notes_shared_insert ON public.todo_notes FOR INSERT TO authenticated WITH CHECK (((NOT is_private) AND (owner_team_id IS NULL) AND (author_id = auth.uid()) AND (user_id IN ( SELECT internal.owners_sharing_with_me() AS owners_sharing_with_me)) AND internal.shared_row_edit_right(user_id, todo_id)));

CREATE POLICY todo_notes_shared_select ON public.todo_notes FOR SELECT TO authenticated USING (((NOT is_private) AND (user_id IN ( SELECT internal.owners_sharing_with_me() AS owners_sharing_with_me)) AND COALESCE((internal.shared_task_rights(user_id, todo_id)).may_view_details, false)));

CREATE POLICY todo_notes_shared_update ON public.todo_notes FOR UPDATE TO authenticated USING (((NOT is_private) AND (user_id IN ( SELECT internal.owners_sharing_with_me() AS owners_sharing_with_me)) AND internal.shared_row_edit_right(user_id, todo_id))) WITH CHECK (((NOT is_private) AND (owner_team_id IS NULL) AND internal.shared_row_edit_right(user_id, todo_id)));

CREATE POLICY todo_notes_update ON public.todo_notes FOR UPDATE TO authenticated USING ((user_id = auth.uid())) WITH CHECK (((user_id = auth.uid()) AND ((owner_team_id IS NULL) OR internal.is_team_writer(owner_team_id))));

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.todo_trash FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY todo_trash_aal ON public.todo_trash AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY todo_trash_own ON public.todo_trash TO authenticated USING ((user_id = auth.uid())) WITH CHECK ((user_id = auth.uid()));

CREATE TRIGGER cap_list_title BEFORE INSERT OR UPDATE ON public.todos FOR EACH ROW WHEN (new.is_list) EXECUTE FUNCTION internal.cap_list_title();

CREATE TRIGGER guard_shared_todo_change BEFORE UPDATE ON public.todos FOR EACH ROW EXECUTE FUNCTION internal.guard_shared_todo_change();

CREATE TRIGGER stamp_updated_at BEFORE INSERT OR UPDATE ON public.todos FOR EACH ROW EXECUTE FUNCTION internal.stamp_updated_at();

CREATE POLICY todos_aal ON public.todos AS RESTRICTIVE TO authenticated USING (( SELECT internal.aal_ok() AS aal_ok)) WITH CHECK (( SELECT internal.aal_ok() AS aal_ok));

CREATE POLICY todos_delete ON public.todos FOR DELETE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY todos_insert ON public.todos FOR INSERT TO authenticated WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

CREATE POLICY todos_select ON public.todos FOR SELECT TO authenticated USING (internal.may_read_task_row(user_id, owner_team_id));

CREATE POLICY todos_shared_select ON public.todos FOR SELECT TO authenticated USING (((user_id IN ( SELECT internal.owners_sharing_with_me() AS owners_sharing_with_me)) AND COALESCE((internal.shared_row_rights(user_id, id, parent_id)).may_view_details, false)));

CREATE POLICY todos_shared_update ON public.todos FOR UPDATE TO authenticated USING (((user_id IN ( SELECT s.owner_id
   FROM (public.shared_lists s
     JOIN public.shared_list_members m ON ((m.shared_list_id = s.id)))
  WHERE ((m.member_id = auth.uid()) AND (m.status = 'accepted'::text) AND m.can_edit))) AND internal.shared_row_edit_right(user_id, id))) WITH CHECK (internal.shared_row_edit_right(user_id, id));

CREATE POLICY todos_update ON public.todos FOR UPDATE TO authenticated USING (internal.may_write_task_row(user_id, owner_team_id)) WITH CHECK (internal.may_write_task_row(user_id, owner_team_id));

REVOKE ALL ON FUNCTION storage.is_public(p_bucket text, p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.is_public(p_bucket text, p_name text) TO anon;
GRANT ALL ON FUNCTION storage.is_public(p_bucket text, p_name text) TO authenticated;
GRANT ALL ON FUNCTION storage.is_public(p_bucket text, p_name text) TO service_role;

REVOKE ALL ON FUNCTION storage.may_read(p_name text, p_owner uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.may_read(p_name text, p_owner uuid) TO anon;
GRANT ALL ON FUNCTION storage.may_read(p_name text, p_owner uuid) TO authenticated;
GRANT ALL ON FUNCTION storage.may_read(p_name text, p_owner uuid) TO service_role;

REVOKE ALL ON FUNCTION storage.may_write(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.may_write(p_name text) TO anon;
GRANT ALL ON FUNCTION storage.may_write(p_name text) TO authenticated;
GRANT ALL ON FUNCTION storage.may_write(p_name text) TO service_role;

REVOKE ALL ON FUNCTION storage.team_of_object(p_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.team_of_object(p_name text) TO anon;
GRANT ALL ON FUNCTION storage.team_of_object(p_name text) TO authenticated;
GRANT ALL ON FUNCTION storage.team_of_object(p_name text) TO service_role;

-- Files: the same rules as row rules over the storage objects, for a
-- platform whose storage API reads them.
create policy objects_select on storage.objects for select to authenticated
  using (storage.may_read(name, owner));
create policy objects_insert on storage.objects for insert to authenticated
  with check (storage.may_write(name));
create policy objects_update on storage.objects for update to authenticated
  using (storage.may_write(name)) with check (storage.may_write(name));
create policy objects_delete on storage.objects for delete to authenticated
  using (storage.may_write(name));

-- The subscribed tables join the publication realtime reads, named by the
-- setting tamlo.realtime_publication where the platform's differs. Without
-- that publication the step is skipped, so the tables can be added by hand.
do $$
declare
  v_publication text := coalesce(nullif(current_setting('tamlo.realtime_publication', true), ''), 'tamlo_realtime');
  v_table text;
begin
  if not exists (select 1 from pg_publication p where p.pubname = v_publication) then
    raise notice 'no publication "%": add the realtime tables to your publication by hand', v_publication;
    return;
  end if;
  foreach v_table in array array['todos', 'todo_trash', 'todo_notes', 'time_entries'] loop
    if not exists (select 1 from pg_publication_tables p
                    where p.pubname = v_publication and p.schemaname = 'public' and p.tablename = v_table) then
      execute format('alter publication %I add table public.%I', v_publication, v_table);
    end if;
  end loop;
end $$;
grant execute on function internal.user_id_of(text) to anon, authenticated, service_role;
