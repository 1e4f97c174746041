-- The export reads as the caller: the pictures it lists are the caller's own,
-- asked by the signed-in caller with the second factor where it is due.
CREATE OR REPLACE FUNCTION internal.export_user_pictures(p_uid uuid) RETURNS TABLE(storage_path text, mime_type text, bucket text, version text)
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  perform internal.require_caller(p_uid, false);
  return query
    select o.name,
           coalesce(to_jsonb(o) ->> 'mime_type', to_jsonb(o) -> 'metadata' ->> 'mimetype', ''),
           o.bucket_id,
           to_jsonb(o) ->> 'version'
      from storage.objects o
     where o.bucket_id = 'attachments'
       and starts_with(o.name, p_uid::text || '/')
       and not exists (select 1 from public.task_attachments a
                        where a.user_id = p_uid and a.storage_path = o.name)
     order by o.name;
end $$;

GRANT EXECUTE ON FUNCTION internal.export_user_pictures(uuid) TO authenticated;
