-- Mailed links (recovery, a resent confirmation) are limited per address and
-- per client within a window. Every request counts, whether or not the
-- address has an account, so the answer never tells which addresses do.

create table auth.link_mail_requests (
  id bigserial primary key,
  email text not null,
  client text not null,
  requested_at timestamptz not null default now()
);
create index link_mail_requests_email on auth.link_mail_requests (email, requested_at);
create index link_mail_requests_client on auth.link_mail_requests (client, requested_at);
revoke all on auth.link_mail_requests from public, anon, authenticated, service_role;

-- 'limited' (nothing recorded or sent), 'mail' (a fresh link to mail) or
-- 'none' (no mail for this address); see internal.auth_issue_link.
create function internal.auth_request_link(p_email text, p_kind text, p_link_hash text, p_valid_s integer,
                                           p_client text, p_window_s integer, p_per_address integer,
                                           p_per_client integer)
returns text
language plpgsql set search_path = ''
as $$
begin
  -- Always the client first, then the address: no two requests wait on each other in turn.
  perform pg_advisory_xact_lock(hashtextextended('link-mail-client:' || p_client, 0));
  perform pg_advisory_xact_lock(hashtextextended('link-mail:' || p_email, 0));
  delete from auth.link_mail_requests r
   where (r.email = p_email or r.client = p_client)
     and r.requested_at <= now() - make_interval(secs => p_window_s);
  if (select count(*) from auth.link_mail_requests r where r.email = p_email) >= p_per_address
     or (select count(*) from auth.link_mail_requests r where r.client = p_client) >= p_per_client then
    return 'limited';
  end if;
  insert into auth.link_mail_requests (email, client) values (p_email, p_client);
  return case when internal.auth_issue_link(p_email, p_kind, p_link_hash, p_valid_s) then 'mail' else 'none' end;
end $$;
