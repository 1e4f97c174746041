-- Triggers and grants of the stand-in's internals.
REVOKE ALL ON FUNCTION internal.auth_challenge(p_user uuid, p_session text, p_factor text, p_valid_s integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_challenge(p_user uuid, p_session text, p_factor text, p_valid_s integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_challenge(p_user uuid, p_session text, p_factor text, p_valid_s integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_challenge(p_user uuid, p_session text, p_factor text, p_valid_s integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_enroll_factor(p_user uuid, p_session text, p_id text, p_name text, p_secret text, p_max integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_enroll_factor(p_user uuid, p_session text, p_id text, p_name text, p_secret text, p_max integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_enroll_factor(p_user uuid, p_session text, p_id text, p_name text, p_secret text, p_max integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_enroll_factor(p_user uuid, p_session text, p_id text, p_name text, p_secret text, p_max integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_grants_json(p_user uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_grants_json(p_user uuid) TO anon;
GRANT ALL ON FUNCTION internal.auth_grants_json(p_user uuid) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_grants_json(p_user uuid) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_issue_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_refresh(p_old_hash text, p_new_hash text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_refresh(p_old_hash text, p_new_hash text) TO anon;
GRANT ALL ON FUNCTION internal.auth_refresh(p_old_hash text, p_new_hash text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_refresh(p_old_hash text, p_new_hash text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer, p_client text, p_window_s integer, p_per_address integer, p_per_client integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer, p_client text, p_window_s integer, p_per_address integer, p_per_client integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer, p_client text, p_window_s integer, p_per_address integer, p_per_client integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer, p_client text, p_window_s integer, p_per_address integer, p_per_client integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_session_json(p_session text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_session_json(p_session text) TO anon;
GRANT ALL ON FUNCTION internal.auth_session_json(p_session text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_session_json(p_session text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_sign_in_begin(p_email text, p_window_s integer, p_limit integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_sign_in_clear(p_email text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_sign_in_clear(p_email text) TO anon;
GRANT ALL ON FUNCTION internal.auth_sign_in_clear(p_email text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_sign_in_clear(p_email text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb, p_link_hash text, p_refresh_hash text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb, p_link_hash text, p_refresh_hash text) TO anon;
GRANT ALL ON FUNCTION internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb, p_link_hash text, p_refresh_hash text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_sign_up(p_email text, p_password_hash text, p_meta jsonb, p_link_hash text, p_refresh_hash text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_start_session(p_user uuid, p_refresh_hash text, p_method text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_start_session(p_user uuid, p_refresh_hash text, p_method text) TO anon;
GRANT ALL ON FUNCTION internal.auth_start_session(p_user uuid, p_refresh_hash text, p_method text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_start_session(p_user uuid, p_refresh_hash text, p_method text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_unenroll(p_user uuid, p_session text, p_factor text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_unenroll(p_user uuid, p_session text, p_factor text) TO anon;
GRANT ALL ON FUNCTION internal.auth_unenroll(p_user uuid, p_session text, p_factor text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_unenroll(p_user uuid, p_session text, p_factor text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_update_user(p_user uuid, p_session text, p_password_hash text, p_meta jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_update_user(p_user uuid, p_session text, p_password_hash text, p_meta jsonb) TO anon;
GRANT ALL ON FUNCTION internal.auth_update_user(p_user uuid, p_session text, p_password_hash text, p_meta jsonb) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_update_user(p_user uuid, p_session text, p_password_hash text, p_meta jsonb) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_user_json(p_user uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_user_json(p_user uuid) TO anon;
GRANT ALL ON FUNCTION internal.auth_user_json(p_user uuid) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_user_json(p_user uuid) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) TO anon;
GRANT ALL ON FUNCTION internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_verify(p_link_hash text, p_kind text, p_refresh_hash text) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_verify_begin(p_user uuid, p_session text, p_factor text, p_challenge text, p_window_s integer, p_limit integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_verify_begin(p_user uuid, p_session text, p_factor text, p_challenge text, p_window_s integer, p_limit integer) TO anon;
GRANT ALL ON FUNCTION internal.auth_verify_begin(p_user uuid, p_session text, p_factor text, p_challenge text, p_window_s integer, p_limit integer) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_verify_begin(p_user uuid, p_session text, p_factor text, p_challenge text, p_window_s integer, p_limit integer) TO service_role;

REVOKE ALL ON FUNCTION internal.auth_verify_finish(p_user uuid, p_session text, p_factor text, p_challenge text, p_step bigint, p_refresh_hash text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.auth_verify_finish(p_user uuid, p_session text, p_factor text, p_challenge text, p_step bigint, p_refresh_hash text) TO anon;
GRANT ALL ON FUNCTION internal.auth_verify_finish(p_user uuid, p_session text, p_factor text, p_challenge text, p_step bigint, p_refresh_hash text) TO authenticated;
GRANT ALL ON FUNCTION internal.auth_verify_finish(p_user uuid, p_session text, p_factor text, p_challenge text, p_step bigint, p_refresh_hash text) TO service_role;

REVOKE ALL ON FUNCTION internal.count_invitation_mail(p_recipient text, p_window_s integer, p_per_sender integer, p_per_recipient integer) FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.delete_account(p_uid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.delete_account(p_uid uuid) TO authenticated;

REVOKE ALL ON FUNCTION internal.export_user_files(p_uid uuid) FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.export_user_rows(p_uid uuid) FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.inbound_target(p_to text[], p_from text, p_subject text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.inbound_target(p_to text[], p_from text, p_subject text) TO service_role;

REVOKE ALL ON FUNCTION internal.mail_send_context(p_task_id text, p_quote_mail_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.mail_send_context(p_task_id text, p_quote_mail_id text) TO authenticated;

REVOKE ALL ON FUNCTION internal.mail_send_uploads(p_names jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.mail_send_uploads(p_names jsonb) TO authenticated;

REVOKE ALL ON FUNCTION internal.purge_team(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.purge_team(p_team text) TO authenticated;
GRANT ALL ON FUNCTION internal.purge_team(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.purge_team_checked(p_team text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.purge_team_checked(p_team text) TO service_role;

REVOKE ALL ON FUNCTION internal.realtime_capture() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.realtime_capture() TO anon;
GRANT ALL ON FUNCTION internal.realtime_capture() TO authenticated;
GRANT ALL ON FUNCTION internal.realtime_capture() TO service_role;

REVOKE ALL ON FUNCTION internal.realtime_final_stamps() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.realtime_final_stamps() TO anon;
GRANT ALL ON FUNCTION internal.realtime_final_stamps() TO authenticated;
GRANT ALL ON FUNCTION internal.realtime_final_stamps() TO service_role;

REVOKE ALL ON FUNCTION internal.realtime_number() FROM PUBLIC;
GRANT ALL ON FUNCTION internal.realtime_number() TO anon;
GRANT ALL ON FUNCTION internal.realtime_number() TO authenticated;
GRANT ALL ON FUNCTION internal.realtime_number() TO service_role;

REVOKE ALL ON FUNCTION internal.realtime_visible(p_table text, p_row jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.realtime_visible(p_table text, p_row jsonb) TO anon;
GRANT ALL ON FUNCTION internal.realtime_visible(p_table text, p_row jsonb) TO authenticated;
GRANT ALL ON FUNCTION internal.realtime_visible(p_table text, p_row jsonb) TO service_role;

REVOKE ALL ON FUNCTION internal.realtime_visible_rows(p_rows jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.realtime_visible_rows(p_rows jsonb) TO anon;
GRANT ALL ON FUNCTION internal.realtime_visible_rows(p_rows jsonb) TO authenticated;
GRANT ALL ON FUNCTION internal.realtime_visible_rows(p_rows jsonb) TO service_role;

REVOKE ALL ON FUNCTION internal.record_export(p_uid uuid, p_name text, p_version text, p_size bigint) FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.require_single(n bigint) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.require_single(n bigint) TO anon;
GRANT ALL ON FUNCTION internal.require_single(n bigint) TO authenticated;
GRANT ALL ON FUNCTION internal.require_single(n bigint) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) TO authenticated;
GRANT ALL ON FUNCTION internal.shared_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) TO service_role;

REVOKE ALL ON FUNCTION internal.shared_invitation_mail_checked(p_member text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.shared_invitation_mail_checked(p_member text) TO service_role;

REVOKE ALL ON FUNCTION internal.store_received_mail(p_mail_id text, p_user uuid, p_task text, p_mail jsonb, p_files jsonb, p_attachments jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.store_received_mail(p_mail_id text, p_user uuid, p_task text, p_mail jsonb, p_files jsonb, p_attachments jsonb) TO service_role;

REVOKE ALL ON FUNCTION internal.store_sent_mail(p_task_id text, p_to text[], p_cc text[], p_subject text, p_message_id text, p_in_reply_to text, p_body_text text, p_attachments jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.store_sent_mail(p_task_id text, p_to text[], p_cc text[], p_subject text, p_message_id text, p_in_reply_to text, p_body_text text, p_attachments jsonb) TO authenticated;

REVOKE ALL ON FUNCTION internal.team_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.team_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) TO authenticated;
GRANT ALL ON FUNCTION internal.team_invitation_mail(p_member text, p_window_s integer, p_per_sender integer, p_per_recipient integer) TO service_role;

REVOKE ALL ON FUNCTION internal.team_invitation_mail_checked(p_member text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.team_invitation_mail_checked(p_member text) TO service_role;

REVOKE ALL ON FUNCTION internal.ts_text(ts timestamp with time zone) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.ts_text(ts timestamp with time zone) TO anon;
GRANT ALL ON FUNCTION internal.ts_text(ts timestamp with time zone) TO authenticated;
GRANT ALL ON FUNCTION internal.ts_text(ts timestamp with time zone) TO service_role;

CREATE CONSTRAINT TRIGGER realtime_number AFTER INSERT ON internal.realtime_changes DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION internal.realtime_number();

CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.time_entries FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('id');

CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.todo_notes FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');

CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.todo_trash FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');

CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.todos FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');

REVOKE ALL ON FUNCTION storage.get_object(p_bucket text, p_name text, p_public boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.get_object(p_bucket text, p_name text, p_public boolean) TO anon;
GRANT ALL ON FUNCTION storage.get_object(p_bucket text, p_name text, p_public boolean) TO authenticated;
GRANT ALL ON FUNCTION storage.get_object(p_bucket text, p_name text, p_public boolean) TO service_role;

REVOKE ALL ON FUNCTION storage.put_object(p_bucket text, p_name text, p_version text, p_size bigint, p_mime text, p_cache text, p_upsert boolean) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.put_object(p_bucket text, p_name text, p_version text, p_size bigint, p_mime text, p_cache text, p_upsert boolean) TO authenticated;
GRANT ALL ON FUNCTION storage.put_object(p_bucket text, p_name text, p_version text, p_size bigint, p_mime text, p_cache text, p_upsert boolean) TO service_role;

REVOKE ALL ON FUNCTION storage.remove_objects(p_bucket text, p_names jsonb) FROM PUBLIC;
GRANT ALL ON FUNCTION storage.remove_objects(p_bucket text, p_names jsonb) TO authenticated;
GRANT ALL ON FUNCTION storage.remove_objects(p_bucket text, p_names jsonb) TO service_role;
