-- The stand-in records template changes for its realtime endpoint as it does
-- the task tables' (rows keyed by user and id).
CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.templates
    FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');

CREATE TRIGGER realtime_capture AFTER INSERT OR DELETE OR UPDATE ON public.template_trash
    FOR EACH ROW EXECUTE FUNCTION internal.realtime_capture('user_id', 'id');
