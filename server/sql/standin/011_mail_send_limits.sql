-- Mails sent through "mail-send" per sender within the window, with their
-- recipients, so neither a flood of mails nor of recipients goes out.
CREATE TABLE internal.sent_mails (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    sender uuid NOT NULL REFERENCES auth.users(id) ON DELETE CASCADE,
    recipients integer NOT NULL,
    sent_at timestamp with time zone DEFAULT now() NOT NULL
);

CREATE INDEX sent_mails_sender ON internal.sent_mails USING btree (sender, sent_at);

-- Counts one mail of the caller to p_recipients addresses, or raises TM429
-- when the mails or recipients within the window would pass the limits
-- (nothing counted then).
CREATE FUNCTION internal.count_sent_mail(p_recipients integer, p_window_s integer, p_per_sender integer, p_recipients_per_sender integer) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
  if auth.uid() is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('sent-mails:' || auth.uid(), 0));
  delete from internal.sent_mails s
   where s.sender = auth.uid() and s.sent_at <= now() - make_interval(secs => p_window_s);
  if (select count(*) from internal.sent_mails s where s.sender = auth.uid()) >= p_per_sender
     or (select coalesce(sum(s.recipients), 0) from internal.sent_mails s where s.sender = auth.uid())
        + p_recipients > p_recipients_per_sender then
    raise exception 'too many mails sent; try again later' using errcode = 'TM429';
  end if;
  insert into internal.sent_mails (sender, recipients) values (auth.uid(), p_recipients);
end $$;

REVOKE ALL ON TABLE internal.sent_mails FROM PUBLIC;
REVOKE ALL ON FUNCTION internal.count_sent_mail(p_recipients integer, p_window_s integer, p_per_sender integer, p_recipients_per_sender integer) FROM PUBLIC;
GRANT ALL ON FUNCTION internal.count_sent_mail(p_recipients integer, p_window_s integer, p_per_sender integer, p_recipients_per_sender integer) TO authenticated;
