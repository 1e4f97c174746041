-- Mail received at an inbound address: "<box>@<domain>" is a user's list (a
-- new task per mail), "<box>+<task>@<domain>" one of the user's tasks. Mail
-- from a sender the user blocked is dropped. Only the service role receives.

create function internal.inbound_target(p_to text[], p_from text, p_subject text)
returns table (user_id text, task_id text, blocked boolean)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  a text;
  v_local text;
  v_box text;
  v_task text;
  v_user text;
begin
  if auth.role() is distinct from 'service_role' then
    raise exception 'service role only' using errcode = '42501';
  end if;
  foreach a in array coalesce(p_to, '{}') loop
    a := lower(btrim(a));
    continue when split_part(a, '@', 2) <> lower(internal.inbound_mail_domain());
    v_local := split_part(a, '@', 1);
    v_box := split_part(v_local, '+', 1);
    v_task := nullif(substr(v_local, length(v_box) + 2), '');
    select m.user_id into v_user from internal.inbound_mailboxes m where m.mailbox = v_box;
    continue when v_user is null;
    if exists (select 1 from public.email_blocklist b
                where b.user_id = v_user and b.address = lower(btrim(p_from))) then
      return query select v_user, null::text, true;
      return;
    end if;
    if v_task is null then
      v_task := gen_random_uuid()::text;
      insert into public.todos (id, user_id, parent_id, text)
      values (v_task, v_user, 'root', left(coalesce(nullif(btrim(p_subject), ''), '(no subject)'), 500));
    else
      -- Ids are compared as stored; the address carries them lower-cased.
      select t.id into v_task from public.todos t where t.user_id = v_user and lower(t.id) = v_task;
      continue when v_task is null;
    end if;
    return query select v_user, v_task, false;
    return;
  end loop;
end $$;

-- p_files: [{bucket, name, version, size, mime}] already written;
-- p_attachments: [{storage_path, file_name, file_size, mime_type, content_id, is_inline}].
create function internal.store_received_mail(p_mail_id text, p_user text, p_task text, p_mail jsonb,
                                              p_files jsonb, p_attachments jsonb)
returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  f jsonb;
begin
  if auth.role() is distinct from 'service_role' then
    raise exception 'service role only' using errcode = '42501';
  end if;
  for f in select * from jsonb_array_elements(p_files) loop
    insert into storage.objects (bucket_id, name, owner, version, size, mime_type)
    values (f->>'bucket', f->>'name', p_user, f->>'version', (f->>'size')::bigint, f->>'mime');
  end loop;
  insert into public.task_mails (id, user_id, task_id, direction, from_address, from_name, to_addresses,
                                 cc_addresses, subject, message_id, in_reply_to, preview, size_bytes,
                                 has_attachments, html_path, raw_path, body_text)
  values (p_mail_id, p_user, p_task, 'in', p_mail->>'from_address', p_mail->>'from_name',
          array(select jsonb_array_elements_text(p_mail->'to')),
          array(select jsonb_array_elements_text(p_mail->'cc')),
          p_mail->>'subject', p_mail->>'message_id', p_mail->>'in_reply_to',
          left(p_mail->>'body_text', 200), (p_mail->>'size')::bigint,
          exists (select 1 from jsonb_array_elements(p_attachments) a where not (a->>'is_inline')::boolean),
          p_mail->>'html_path', p_mail->>'raw_path', p_mail->>'body_text');
  insert into public.mail_attachments (mail_id, user_id, task_id, storage_path, file_name, file_size,
                                       mime_type, content_id, is_inline)
  select p_mail_id, p_user, p_task, a->>'storage_path', a->>'file_name', (a->>'file_size')::bigint,
         a->>'mime_type', a->>'content_id', (a->>'is_inline')::boolean
    from jsonb_array_elements(p_attachments) a;
  return p_mail_id;
end $$;

revoke execute on function internal.inbound_target(text[], text, text) from public, anon, authenticated;
revoke execute on function internal.store_received_mail(text, text, text, jsonb, jsonb, jsonb)
  from public, anon, authenticated;
grant execute on function internal.inbound_target(text[], text, text) to service_role;
grant execute on function internal.store_received_mail(text, text, text, jsonb, jsonb, jsonb) to service_role;
