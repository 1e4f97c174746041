-- A database of the earlier, numbered layout (text user ids) is set aside
-- whole: its schemas keep their rows under legacy_* names while the new
-- layout is created beside them; 002 copies the rows over and drops them.
alter schema auth rename to legacy_auth;
alter schema internal rename to legacy_internal;
alter schema storage rename to legacy_storage;
alter schema public rename to legacy_public;
create schema public;
