-- Mail on a team's task: a writer of the team may send from it, quote its
-- mails and send their files again (a forward), as the owner may. Files go
-- out only where the caller may read them by the storage rules; a mail of
-- another account is stored under the caller, on that same task.

-- A task the caller may send mail from: their own, or a task of a team they
-- write in.
CREATE FUNCTION internal.mail_task_usable(p_task_id text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select auth.uid() is not null and internal.aal_ok() and exists (
    select 1 from public.todos t
     where t.id = p_task_id
       and (t.user_id = auth.uid() or internal.team_task_readable(t.user_id, t.id)))
$$;

REVOKE ALL ON FUNCTION internal.mail_task_usable(p_task_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.mail_task_usable(p_task_id text) TO authenticated;

CREATE OR REPLACE FUNCTION internal.mail_send_context(p_task_id text, p_quote_mail_id text) RETURNS TABLE(from_address text, signature text, quote_from text, quote_sent timestamp with time zone, quote_text text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if not internal.mail_task_usable(p_task_id) then
    return;
  end if;
  return query
    select coalesce(u.email, ''), coalesce(p.mail_signature, ''),
           q.from_address, q.sent_at, coalesce(q.body_text, q.preview, '')
      from auth.users u
      left join public.profiles p on p.id = u.id
      left join public.task_mails q
        on q.id = p_quote_mail_id and not q.is_deleted
       and (q.user_id = auth.uid() or internal.team_task_readable(q.user_id, q.task_id))
     where u.id = auth.uid();
end $$;

-- The stored files among the names that the caller may read, with their
-- stored versions: their own uploads and the files of tasks they share.
CREATE OR REPLACE FUNCTION internal.mail_send_uploads(p_names jsonb) RETURNS TABLE(name text, version text, mime_type text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select o.name, o.version, o.mime_type from storage.objects o
   where o.bucket_id = 'attachments' and auth.uid() is not null
     and o.name in (select jsonb_array_elements_text(p_names))
     and storage.may_read(o.name, o.owner)
$$;

-- p_attachments: [{storage_path, file_name, file_size, mime_type, content_id, is_inline}]
CREATE OR REPLACE FUNCTION internal.store_sent_mail(p_task_id text, p_to text[], p_cc text[], p_subject text, p_message_id text, p_in_reply_to text, p_body_text text, p_attachments jsonb) RETURNS text
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  v_id text;
  v_from text;
  a jsonb;
begin
  if not internal.mail_task_usable(p_task_id) then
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
    -- Only files the caller may read: a row never lends another account's file.
    if not exists (select 1 from storage.objects o
                    where o.bucket_id = 'attachments' and o.name = a->>'storage_path'
                      and storage.may_read(o.name, o.owner)) then
      raise exception 'not a readable file' using errcode = '42501';
    end if;
    insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size,
                                         mime_type, content_id, is_inline)
    values (v_id, auth.uid(), p_task_id, a->>'storage_path', a->>'file_name',
            coalesce((a->>'file_size')::bigint, 0), a->>'mime_type', a->>'content_id',
            coalesce((a->>'is_inline')::boolean, false));
  end loop;
  return v_id;
end $$;

-- A send the app may repeat when it never heard the answer (a dropped or
-- hung connection): its key, per sender, names the mail that went out, so
-- the repeat is answered with it and nothing goes out twice.
CREATE TABLE internal.mail_send_keys (
    sender uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
    send_key text NOT NULL,
    message_id text NOT NULL,
    mail_id text,
    sent_at timestamp with time zone DEFAULT now() NOT NULL,
    PRIMARY KEY (sender, send_key)
);

CREATE INDEX mail_send_keys_sent_at ON internal.mail_send_keys USING btree (sent_at);

CREATE FUNCTION internal.mail_sent_before(p_key text) RETURNS TABLE(message_id text, mail_id text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select k.message_id, k.mail_id from internal.mail_send_keys k
   where k.sender = auth.uid() and k.send_key = p_key
$$;

-- Keys are kept for a week: a draft sent again later is a new mail.
CREATE FUNCTION internal.record_mail_send(p_key text, p_message_id text) RETURNS void
    LANGUAGE sql SECURITY DEFINER
    SET search_path TO ''
    AS $$
  delete from internal.mail_send_keys k where k.sent_at < now() - interval '7 days';
  insert into internal.mail_send_keys (sender, send_key, message_id, mail_id)
  select auth.uid(), p_key, p_message_id,
         (select m.id from public.task_mails m where m.user_id = auth.uid() and m.message_id = p_message_id limit 1)
   where auth.uid() is not null
  on conflict do nothing;
$$;

REVOKE ALL ON TABLE internal.mail_send_keys FROM PUBLIC;
REVOKE ALL ON FUNCTION internal.mail_sent_before(p_key text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.mail_sent_before(p_key text) TO authenticated;
REVOKE ALL ON FUNCTION internal.record_mail_send(p_key text, p_message_id text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.record_mail_send(p_key text, p_message_id text) TO authenticated;
