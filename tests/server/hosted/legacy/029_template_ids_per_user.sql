-- Template rows are keyed per user, as task rows are: a write with an id
-- another user's template holds lands as the writer's own row, so whether
-- an id is taken elsewhere is never told by the answer.
alter table public.templates drop constraint templates_pkey, add primary key (user_id, id);
alter table public.template_trash drop constraint template_trash_pkey, add primary key (user_id, id);
create index templates_id_idx on public.templates (id);
create index template_trash_id_idx on public.template_trash (id);
