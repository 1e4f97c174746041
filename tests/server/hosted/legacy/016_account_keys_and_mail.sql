-- Programs reach a user's data with an API key; the account page's mail
-- settings read the user's inbound address and keep blocked senders.

-- The owner of a live key, or none. A use stamps last_used_at; a revoked or
-- rotated-away secret finds no row, so it stops working at once.
create function internal.api_key_owner(p_key text) returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  owner text;
begin
  update public.api_keys k set last_used_at = now()
    from internal.api_key_secrets s
   where s.key_id = k.id and s.key_hash = internal.hash_api_secret(coalesce(p_key, ''))
     and k.revoked_at is null
  returning k.user_id into owner;
  if owner is null then
    raise exception 'invalid or revoked API key' using errcode = '42501';
  end if;
  return owner;
end $$;

-- The lists of the key's owner: what a script sees first.
create function public.api_lists(p_key text)
returns table (id text, text text, sort_order integer)
language plpgsql volatile security definer set search_path = ''
as $$
#variable_conflict use_column
declare
  owner text := internal.api_key_owner(p_key);
begin
  return query
    select t.id, t.text, t.sort_order from public.todos t
     where t.user_id = owner and coalesce(t.is_list, false)
     order by t.sort_order, t.id;
end $$;

grant execute on function public.api_lists(text) to anon, authenticated, service_role;
revoke execute on function internal.api_key_owner(text) from public, anon, authenticated;

-- One random mailbox name per user; mails to it create tasks.
create table internal.inbound_mailboxes (
  user_id text primary key references auth.users (id) on delete cascade,
  mailbox text not null unique default replace(gen_random_uuid()::text, '-', '')
);

create function internal.inbound_mail_domain() returns text
language sql stable set search_path = ''
as $$ select coalesce(nullif(current_setting('tamlo.inbound_mail_domain', true), ''), 'in.tamlo.test') $$;

-- The inbound address for the caller's own id, or for one of the caller's
-- tasks (the task id after a plus sign); none for anything else.
create function public.get_mail_address(p_id text) returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  box text;
begin
  if auth.uid() is null or p_id is null then
    return null;
  end if;
  insert into internal.inbound_mailboxes (user_id) values (auth.uid()) on conflict (user_id) do nothing;
  select m.mailbox into box from internal.inbound_mailboxes m where m.user_id = auth.uid();
  if p_id = auth.uid() then
    return box || '@' || internal.inbound_mail_domain();
  end if;
  if exists (select 1 from public.todos t where t.user_id = auth.uid() and t.id = p_id) then
    return box || '+' || p_id || '@' || internal.inbound_mail_domain();
  end if;
  return null;
end $$;

grant execute on function public.get_mail_address(text) to authenticated, service_role;

-- Blocked senders are compared in lower case.
create function internal.lower_blocked_address() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.address := lower(btrim(new.address));
  return new;
end $$;

create trigger email_blocklist_lower before insert or update of address on public.email_blocklist
  for each row execute function internal.lower_blocked_address();
