-- Names and titles that other people see keep no explicit direction controls
-- (embeddings and overrides U+202A-U+202E, isolates U+2066-U+2069, the marks
-- U+200E, U+200F and U+061C): one of them in a display name or team name
-- turns around what a teammate reads ("moc.knab-yruoy" for "youry-bank.com").
-- Letters of right-to-left scripts are untouched; the app isolates every
-- such name when it draws it.
CREATE FUNCTION internal.without_direction_controls(p_text text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
  select translate(p_text, U&'\202A\202B\202C\202D\202E\2066\2067\2068\2069\200E\200F\061C', '')
$$;

CREATE FUNCTION internal.strip_direction_controls() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
  -- TG_ARGV[0]: the name column of the table.
  if TG_ARGV[0] = 'display_name' then
    new.display_name := internal.without_direction_controls(new.display_name);
  elsif TG_ARGV[0] = 'name' then
    new.name := internal.without_direction_controls(new.name);
  elsif TG_ARGV[0] = 'text' then
    new.text := internal.without_direction_controls(new.text);
  end if;
  return new;
end $$;

CREATE TRIGGER strip_direction_controls BEFORE INSERT OR UPDATE OF display_name ON public.profiles
    FOR EACH ROW EXECUTE FUNCTION internal.strip_direction_controls('display_name');

CREATE TRIGGER strip_direction_controls BEFORE INSERT OR UPDATE OF name ON public.teams
    FOR EACH ROW EXECUTE FUNCTION internal.strip_direction_controls('name');

-- A list's title is what its members and the link page show.
CREATE TRIGGER strip_direction_controls BEFORE INSERT OR UPDATE ON public.todos
    FOR EACH ROW WHEN (new.is_list) EXECUTE FUNCTION internal.strip_direction_controls('text');

UPDATE public.profiles SET display_name = internal.without_direction_controls(display_name)
 WHERE display_name IS DISTINCT FROM internal.without_direction_controls(display_name);

UPDATE public.teams SET name = internal.without_direction_controls(name)
 WHERE name IS DISTINCT FROM internal.without_direction_controls(name);

REVOKE ALL ON FUNCTION internal.strip_direction_controls() FROM PUBLIC;

REVOKE ALL ON FUNCTION internal.without_direction_controls(p_text text) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.without_direction_controls(p_text text) TO anon;
GRANT ALL ON FUNCTION internal.without_direction_controls(p_text text) TO authenticated;
GRANT ALL ON FUNCTION internal.without_direction_controls(p_text text) TO service_role;
