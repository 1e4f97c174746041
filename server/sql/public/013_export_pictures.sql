-- The pictures of the caller's export: what lies in the caller's own folder
-- of the attachments bucket and is no attachment file (pictures put into
-- details and notes, the avatar). A backup restored into a new account
-- uploads them under that account; without them its links would point at
-- the old account's files. Only the caller's folder is read. Where the bytes
-- lie and their kind are columns of the server's own storage, read by name.
CREATE FUNCTION internal.export_user_pictures(p_uid uuid) RETURNS TABLE(storage_path text, mime_type text, bucket text, version text)
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
  select o.name,
         coalesce(to_jsonb(o) ->> 'mime_type', to_jsonb(o) -> 'metadata' ->> 'mimetype', ''),
         o.bucket_id,
         to_jsonb(o) ->> 'version'
    from storage.objects o
   where o.bucket_id = 'attachments'
     and starts_with(o.name, p_uid::text || '/')
     and not exists (select 1 from public.task_attachments a
                      where a.user_id = p_uid and a.storage_path = o.name)
   order by o.name
$$;

REVOKE ALL ON FUNCTION internal.export_user_pictures(p_uid uuid) FROM PUBLIC;
