-- Only names of the inline-image shape "<user>/<task>/<24 hex>_image.<ext>"
-- are public. The looser suffix test made a task file named, say,
-- "scan_image.png" readable by anyone who learned its address.
create or replace function storage.is_public(p_bucket text, p_name text) returns boolean
language sql immutable set search_path = ''
as $$
  select p_bucket = 'attachments' and (
       (split_part(p_name, '/', 1) <> 'teams' and split_part(p_name, '/', 2) = 'avatar'
        and split_part(p_name, '/', 3) <> '')
    or (split_part(p_name, '/', 1) = 'teams' and split_part(p_name, '/', 2) <> ''
        and split_part(p_name, '/', 3) = 'avatar' and split_part(p_name, '/', 4) <> '')
    or p_name ~ '^[^/]+/[^/]+/[0-9a-f]{24}_image\.[A-Za-z0-9]+$')
$$;
