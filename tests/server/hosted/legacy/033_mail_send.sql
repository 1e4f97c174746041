-- Mail sent from a task: what the sender needs to write it (their address,
-- signature, the mail quoted) and the outgoing row with its attachment rows.
-- Only the caller's own tasks, mails and uploads are reachable.

create function internal.mail_send_context(p_task_id text, p_quote_mail_id text)
returns table (from_address text, signature text, quote_from text, quote_sent timestamptz, quote_text text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  if auth.uid() is null
     or not exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_task_id) then
    return;
  end if;
  return query
    select coalesce(u.email, ''), coalesce(p.mail_signature, ''),
           q.from_address, q.sent_at, coalesce(q.body_text, q.preview, '')
      from auth.users u
      left join public.profiles p on p.id = u.id
      left join public.task_mails q
        on q.id = p_quote_mail_id and q.user_id = auth.uid() and not q.is_deleted
     where u.id = auth.uid();
end $$;

-- p_attachments: [{storage_path, file_name, file_size, mime_type, content_id, is_inline}]
create function internal.store_sent_mail(p_task_id text, p_to text[], p_cc text[], p_subject text,
                                         p_message_id text, p_in_reply_to text, p_body_text text,
                                         p_attachments jsonb)
returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_id text;
  v_from text;
  a jsonb;
begin
  if auth.uid() is null
     or not exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_task_id) then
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
    -- Uploads of the caller only: the first segment of a storage path is its owner.
    if split_part(a->>'storage_path', '/', 1) <> auth.uid() then
      raise exception 'not your upload' using errcode = '42501';
    end if;
    insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size,
                                         mime_type, content_id, is_inline)
    values (v_id, auth.uid(), p_task_id, a->>'storage_path', a->>'file_name',
            coalesce((a->>'file_size')::bigint, 0), a->>'mime_type', a->>'content_id',
            coalesce((a->>'is_inline')::boolean, false));
  end loop;
  return v_id;
end $$;

revoke execute on function internal.mail_send_context(text, text) from public, anon;
revoke execute on function internal.store_sent_mail(text, text[], text[], text, text, text, text, jsonb)
  from public, anon;
grant execute on function internal.mail_send_context(text, text) to authenticated;
grant execute on function internal.store_sent_mail(text, text[], text[], text, text, text, text, jsonb)
  to authenticated;

-- The caller's own uploads among the names, with their stored versions.
create function internal.mail_send_uploads(p_names jsonb)
returns table (name text, version text, mime_type text)
language sql stable security definer set search_path = ''
as $$
  select o.name, o.version, o.mime_type from storage.objects o
   where o.bucket_id = 'attachments' and auth.uid() is not null
     and split_part(o.name, '/', 1) = auth.uid()
     and o.name in (select jsonb_array_elements_text(p_names))
$$;
revoke execute on function internal.mail_send_uploads(jsonb) from public, anon;
grant execute on function internal.mail_send_uploads(jsonb) to authenticated;
