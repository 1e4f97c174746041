-- Mail to a list's address becomes a new task in that list; mail to a task
-- or list that is deleted (itself or one of the lists above it) finds no
-- target: the row names the user with no task, and the intake bounces it.
CREATE OR REPLACE FUNCTION internal.inbound_target(p_to text[], p_from text, p_subject text) RETURNS TABLE(user_id uuid, task_id text, blocked boolean)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  a text;
  v_local text;
  v_box text;
  v_node text;
  v_user uuid;
  v_parent text;
  v_is_list boolean;
  v_gone boolean;
  v_task text;
begin
  if auth.role() is distinct from 'service_role' then
    raise exception 'service role only' using errcode = '42501';
  end if;
  foreach a in array coalesce(p_to, '{}') loop
    a := lower(btrim(a));
    continue when split_part(a, '@', 2) <> lower(internal.inbound_mail_domain());
    v_local := split_part(a, '@', 1);
    v_box := split_part(v_local, '+', 1);
    v_node := nullif(substr(v_local, length(v_box) + 2), '');
    select m.user_id into v_user from internal.inbound_mailboxes m where m.mailbox = v_box;
    continue when v_user is null;
    if exists (select 1 from public.email_blocklist b
                where b.user_id = v_user and b.address = lower(btrim(p_from))) then
      return query select v_user, null::text, true;
      return;
    end if;
    v_parent := 'root';
    v_is_list := true;
    if v_node is not null then
      -- Ids are compared as stored; the address carries them lower-cased.
      select t.id, coalesce(t.is_list, false) into v_node, v_is_list
        from public.todos t where t.user_id = v_user and lower(t.id) = v_node;
      continue when v_node is null;
      with recursive up(id, parent_id, is_deleted, depth) as (
        select t.id, t.parent_id, t.is_deleted, 0 from public.todos t
         where t.user_id = v_user and t.id = v_node
        union all
        select t.id, t.parent_id, t.is_deleted, up.depth + 1 from up
          join public.todos t on t.user_id = v_user and t.id = up.parent_id
         where up.depth < 1000 and not up.is_deleted
      )
      select bool_or(up.is_deleted) into v_gone from up;
      if v_gone then
        return query select v_user, null::text, false;
        return;
      end if;
      v_parent := v_node;
    end if;
    if v_is_list then
      v_task := gen_random_uuid()::text;
      insert into public.todos (id, user_id, parent_id, text)
      values (v_task, v_user, v_parent,
              left(coalesce(nullif(btrim(p_subject), ''), '(no subject)'), 500));
    else
      v_task := v_node;
    end if;
    return query select v_user, v_task, false;
    return;
  end loop;
end $$;
